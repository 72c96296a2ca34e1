// Output files in `result`, written under hidden temporary names and put in
// place of their final names only when complete, so that a failed or
// interrupted run never leaves a file cut short where the earlier one was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/text_writer.h"

/// "result" and name joined by the platform's directory separator.
std::string result_path(std::string_view name);

/// True for the names that temporary files get: ".pcdconv-<digits>-<digits>.tmp".
bool is_temporary_name(const char* name);

/// Removes the temporary files that runs ended by kill -9 or a power cut
/// left in dir. Only safe while no other run can be writing there.
void remove_stale_temporaries(const char* dir);

/// A file written under a temporary name beside its final name, until it is
/// published. Its temporary file is removed when it is dropped unpublished.
class staged_file {
public:
    staged_file() = default;
    ~staged_file() { discard(); }
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    /// True from create() until it is published or discarded.
    bool staged() const { return !temp_.empty(); }
    const std::string& path() const { return final_; }

    /// Creates the temporary file of final_path. A descriptor, or -1 with errno set.
    int create(const std::string& final_path);
    /// Opens the temporary file again, to write at its end; it must still be
    /// there. A descriptor, or -1 with errno set.
    int reopen() const;
    /// Removes the temporary file.
    void discard();

private:
    friend bool publish(staged_file* const* files, std::size_t n);
    bool place();
    void put_back();
    void finish();

    std::string final_;
    std::string temp_;
    std::string old_;  // where the earlier file is while it is kept, else empty
};

/// Puts every file in place of its final name, all or nothing. A final name
/// held by a directory fails before anything is replaced; a replace that
/// fails puts back the ones already done. On failure says why on standard
/// error, and every file is discarded; interrupts wait until the end.
bool publish(staged_file* const* files, std::size_t n);

/// Writing staged files, one at a time, through one block buffer.
class out_file {
public:
    out_file();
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

    /// Flushes and closes the file being written; it stays staged.
    bool close();

    /// Completes the file of its own: close(), then publish it.
    bool commit();

    /// Abandons what is being written; the final names keep what they had.
    void discard();

    /// Says on standard error what failed, naming the final path.
    void report() const;

    /// report(), then the status of a step that fails on it: 1.
    int fail_step() const {
        report();
        return 1;
    }

private:
    bool failed(const char* what, int err);
    bool start(staged_file& f, int fd, const char* what);

    text_writer w_;
    staged_file own_;
    staged_file* cur_ = nullptr;
    int fd_ = -1;
    std::string failed_path_;
    const char* what_ = "";
    int err_ = 0;
};
