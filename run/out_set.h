// Staged files written in turns, as the prefecture files are when the
// address file is not grouped by prefecture. Each file stays open between
// its turns and keeps a small buffer of its own, so that a turn of a line or
// two costs a copy, not a system call. The file whose turn it is writes
// through one large block, as a file written alone would; the small buffers
// are only made for turns that end with little written, so a grouped input
// makes the same system calls as one file at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io_fault.h"
#include "publish.h"
#include "result_names.h"
#include "text/page_block.h"
#include "text/text_writer.h"

class out_set {
public:
    static constexpr std::size_t max_files = 47;
    static constexpr std::size_t default_small = 32 * 1024;

    /// n files (at most max_files), none created yet; small is the size of
    /// each file's own buffer.
    explicit out_set(std::size_t n, std::size_t small = default_small,
                     std::size_t block = text_writer::default_block);
    /// Closes the files and removes their temporary files, unless published.
    ~out_set();
    out_set(const out_set&) = delete;
    out_set& operator=(const out_set&) = delete;

    /// Ends the turn of the file being written: what it left in the block
    /// moves to its own buffer when it is at most a quarter of it, else it
    /// is written out.
    bool end_turn();

    /// Starts the turn of file i, after end_turn(): created as
    /// result_path(name) at its first turn; opened again at its end when it was closed in between.
    /// When the system has no descriptor to spare, the file whose turn came
    /// longest ago is written out and closed.
    bool start_turn(std::size_t i, std::string_view name);

    /// Room for a line of up to max bytes (less than the small buffer),
    /// built there and completed by put_line; null when it cannot be written.
    char* line_room(std::size_t max) {
        if (cap_ - len_ < max + 1 && !spill()) return nullptr;
        return buf_ + len_;
    }

    /// Completes the line of n bytes, its last an LF, built at line_room():
    /// stored with the files' line end, CR LF.
    void put_line(std::size_t n) {
        static_assert(file_eol.size() == 2);
        // Members read before the bytes are stored, which might alias them.
        const std::size_t len = len_ + n + 1;
        char* const end = buf_ + len;
        end[-2] = file_eol[0];
        end[-1] = file_eol[1];
        len_ = len;
    }

    /// Writes out every file, gives each its mode and group, syncs and
    /// closes it; they stay staged.
    bool close();

    /// Puts every file created in place of its final name, all or nothing.
    bool publish();

    /// True when the last failure was a file that could not be opened.
    bool open_failed() const { return open_failed_; }

    /// What failed last, naming the final path; none while nothing has.
    const io_fault& fault() const { return fault_; }

private:
    struct slot {
        staged_file file;
        int fd = -1;
        std::size_t len = 0;     // bytes waiting in its own buffer
        std::uint64_t turn = 0;  // when its last turn started
        bool sealed = false;     // its last close done: mode, group and sync
    };

    char* small_of(const slot& s) const { return small_.get() + std::size_t(&s - slots_) * small_size_; }
    bool spill();
    bool open(slot& s, std::string_view name);
    bool close_slot(slot& s, bool last);
    bool failed(const slot& s, const char* what, int err);

    std::size_t n_;
    std::size_t small_size_;
    std::size_t block_size_;
    slot slots_[max_files];
    page_block block_;
    page_block small_;  // made at the first short turn
    slot* cur_ = nullptr;
    bool in_block_ = true;  // the current file writes in the block, not in its own buffer
    char* buf_;
    std::size_t len_ = 0;
    std::size_t cap_;
    std::uint64_t turns_ = 0;
    io_fault fault_;
    bool open_failed_ = false;
};
