// Writing the outputs in result: one file at a time, through one block
// buffer, each staged until it is published (publish.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "io_fault.h"
#include "publish.h"
#include "text/text_writer.h"

/// Writing staged files, one at a time, through one block buffer.
class out_file {
public:
    /// Lines are stored with the line end eol: the outputs' CR LF unless
    /// said otherwise.
    explicit out_file(std::string_view eol = file_eol, std::size_t block = text_writer::default_block);
    ~out_file() { discard(); }
    out_file(const out_file&) = delete;
    out_file& operator=(const out_file&) = delete;

    // The file written before must have been closed (or committed): one
    // still open is discarded.

    /// Starts a new file of its own that commit() makes final_path.
    bool create(const std::string& final_path) { return create(own_, final_path); }

    /// Starts f, to become final_path when published.
    bool create(staged_file& f, const std::string& final_path);

    /// Goes on writing at the end of f, written and closed before.
    bool reopen(staged_file& f);

    /// Writes text, each LF stored as the line end.
    bool write(std::string_view text) { return w_.write(text) || failed("write error", w_.error()); }

    /// Writes one line that ends with its only LF, stored as the line end.
    bool write_line(std::string_view line) { return w_.write_line(line) || failed("write error", w_.error()); }

    /// Room in the file's buffer for a line of up to max bytes, built there
    /// and completed by put_line; null when the file cannot be written.
    char* line_room(std::size_t max) {
        char* p = w_.line_room(max);
        if (!p) failed("write error", w_.error());
        return p;
    }

    /// Completes the line of n bytes, its last an LF, built at line_room().
    void put_line(std::size_t n) { w_.put_line(n); }

    /// Flushes and closes the file being written; it stays staged.
    bool close();

    /// Completes the file of its own: close(), then publish it.
    bool commit();

    /// Abandons what is being written; the final names keep what they had.
    void discard();

    /// What failed last, naming the final path; none while nothing has.
    const io_fault& fault() const { return fault_; }

private:
    bool failed(const char* what, int err);
    bool start(staged_file& f, int fd, const char* what);

    text_writer w_;
    staged_file own_;
    staged_file* cur_ = nullptr;
    int fd_ = -1;
    io_fault fault_;
};
