// Output files in `result`, written under hidden temporary names and put in
// place of their final names only when complete, so that a failed or
// interrupted run never leaves a file cut short where the earlier one was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/os.h"
#include "text/text_writer.h"

/// "result" and name joined by the platform's directory separator.
std::string result_path(std::string_view name);

/// True for the names that temporary files get: ".pcdconv-<digits>-<digits>.tmp".
bool is_temporary_name(const char* name);

/// True for the names that records of a replace get: ".pcdconv-<digits>-<digits>.pass".
bool is_record_name(const char* name);

/// Removes the temporary files that runs ended by kill -9 or a power cut
/// left in dir. Only safe while no other run can be writing there, and
/// once finish_earlier_replace() has succeeded: no record names them then.
void remove_stale_temporaries(const char* dir);

/// Finishes a replace that an earlier run began and did not end (kill -9,
/// a power cut, a put-back that failed), from its record in dir: when
/// every new file it names is still whole, each is put in place; when one
/// is missing or cut short, every earlier file is put back (said on
/// standard error). Then the earlier copies and the record go. Safe to
/// repeat when it is itself cut short. locked: this run holds dir's lock;
/// without it a record found is not touched. false, said on standard
/// error, when a record cannot be finished: nothing else may change then.
bool finish_earlier_replace(const char* dir, bool locked, int lock_err);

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

    /// Where the earlier file is while it is kept.
    enum class old_at : unsigned char { none, temp, aside };

private:
    friend bool publish(staged_file* const* files, std::size_t n);
    bool place();
    bool put_back();
    bool finish();

    std::string final_;
    std::string temp_;
    std::string aside_;  // where the earlier file steps aside where names cannot be swapped
    os::file_id id_;     // the new file's, as recorded
    old_at old_ = old_at::none;
};

/// Puts every file in place of its final name, all or nothing. A final name
/// held by a directory fails before anything is replaced. Before the first
/// replace a record of the pass is written in the files' directory, so that
/// the next run can finish a pass that did not end; a replace that fails
/// puts back the ones already done, and where that fails too, the files
/// and the record stay for the next run. Every blockable signal waits until
/// the pass has ended, and nothing in it allocates. On failure says why on
/// standard error, and every file is discarded. An earlier copy that cannot
/// be removed after a pass that succeeded is said, and still a success.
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
    const char* what_ = nullptr;  // null while nothing has failed, or when it has been said
    int err_ = 0;
};
