// An output file in `result`, written under a hidden temporary name and
// renamed over the final name only once it is complete, so that a failed run
// never leaves a half-written file where the earlier one was.
#pragma once

#include <string>
#include <string_view>

#include "text_writer.h"

/// "result" and name joined by the platform's directory separator.
std::string result_path(std::string_view name);

class out_file {
public:
    out_file();
    ~out_file() { discard(); }
    out_file(const out_file&) = delete;
    out_file& operator=(const out_file&) = delete;

    /// Starts a new file that will become final_path. false when the
    /// temporary file cannot be created; report() says why.
    bool create(const std::string& final_path);

    /// Starts the file with the bytes of an existing file, unchanged.
    bool copy_from(const std::string& path);

    /// Writes text; every LF is stored as CR LF.
    bool write(std::string_view text) { return w_.write(text) || failed("write error", w_.error()); }

    /// Writes one line that ends with its only LF, stored as CR LF.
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

    /// Completes the file: flush, close, rename over the final name.
    bool commit();

    /// Abandons the file being written; the final name keeps what it had.
    void discard();

    /// Says on standard error what failed, naming the final path.
    void report() const;

    const std::string& path() const { return final_; }

private:
    bool failed(const char* what, int err);

    text_writer w_;
    std::string final_;
    std::string temp_;
    int fd_ = -1;
    const char* what_ = "";
    int err_ = 0;
};
