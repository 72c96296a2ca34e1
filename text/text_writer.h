// Block-buffered writing of text: each LF goes out as the line end that the
// writer was made with (CR LF in files, the platform's own on the console).
#pragma once

#include <cstddef>
#include <string_view>

#include "bytes.h"
#include "file_sum.h"
#include "page_block.h"

/// The line end of every output file, whatever the system: CR LF.
inline constexpr std::string_view file_eol = "\r\n";

class text_writer {
public:
    static constexpr std::size_t default_block = 256 * 1024;

    text_writer(std::string_view eol, std::size_t block = default_block);

    /// Starts writing to fd, forgetting any earlier failure; what is written
    /// is added to sum when given. The buffer must be empty.
    void attach(int fd, file_sum* sum = nullptr);

    /// Writes text with each LF as the line end. false once any write has failed.
    bool write(std::string_view text);

    /// Writes one line that ends with its only LF, the LF as the line end
    /// (one or two bytes).
    bool write_line(std::string_view line) {
        // The usual case, inline: the line fits, copied in a few moves.
        const std::size_t n = line.size() - 1;
        if (err_ || cap_ - len_ < n + eol_.size()) return write_line_slow(line);
        char* o = buf_.get() + len_;
        copy_bytes(o, line.data(), n);
        o[n] = eol_[0];
        if (eol_.size() > 1) o[n + 1] = eol_[1];  // CR LF
        len_ += n + eol_.size();
        return true;
    }

    /// Room for a line of up to max bytes and its line end, where the line
    /// is built and then completed by put_line: no copy. Null once a write
    /// has failed. max must leave room in the block.
    char* line_room(std::size_t max) {
        if (cap_ - len_ < max + eol_.size() && !flush()) return nullptr;
        return err_ ? nullptr : buf_.get() + len_;
    }

    /// Completes the line of n bytes, its last an LF, built at line_room():
    /// the LF as the line end.
    void put_line(std::size_t n) {
        // Members read before the bytes are stored, which might alias them.
        const std::string_view eol = eol_;
        const std::size_t len = len_ + n - 1 + eol.size();
        char* const o = buf_.get() + len - eol.size();
        o[0] = eol[0];
        if (eol.size() > 1) o[1] = eol[1];  // CR LF
        len_ = len;
    }

    /// Hands the buffered bytes to the system. false once any write has failed.
    bool flush();

    /// Drops what is buffered (after a failure nothing more is written).
    void drop() { len_ = 0; }

    /// The errno of the first failed write; 0 when none failed.
    int error() const { return err_; }

private:
    bool put(const char* p, std::size_t n);
    bool write_out(const char* p, std::size_t n);
    bool write_line_slow(std::string_view line);

    std::string_view eol_;
    std::size_t cap_;
    page_block buf_;
    std::size_t len_ = 0;
    int fd_ = -1;
    file_sum* sum_ = nullptr;
    int err_ = 0;
};
