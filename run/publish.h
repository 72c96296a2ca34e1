// Outputs under hidden temporary names beside their final names, put in
// place all or nothing only when complete and on disk, so that a failed or
// interrupted run, or a power cut, never leaves a file cut short where the
// earlier one was, nor two editions of a step's files side by side.
#pragma once

#include <cstddef>
#include <string>

#include "io_fault.h"
#include "name_moves.h"
#include "os/os.h"
#include "result_names.h"
#include "text/file_sum.h"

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

    /// Creates the temporary file of final_path, private to the runner, and
    /// takes its identity. A descriptor, or -1 with errno set.
    int create(const std::string& final_path);
    /// Opens the temporary file again, to write at its end: it must still be
    /// the file create() made (errno os::replaced otherwise). A descriptor,
    /// or -1 with errno set.
    int reopen() const;
    /// The last close of the file, on fd, before it is closed: the mode and
    /// group it is to have, then its bytes to the disk. false with errno set
    /// and what says which failed.
    bool seal(int fd, const char*& what);
    /// Removes the temporary file.
    void discard();

    /// The advice said after the reason of a failure on it for err: where
    /// its directory is result and does not exist, to make it first; else none.
    const char* advice(int err) const { return dir_ ? missing_dir_advice(*dir_, err) : ""; }

    /// What the file's bytes add up to, as they are written.
    file_sum& sum() { return sum_; }

private:
    friend io_fault publish(staged_file* const* files, std::size_t n);
    bool place(name_way way);
    bool put_back();
    bool finish();

    const os::dir_ref* dir_ = nullptr;
    std::string final_;  // its path, as messages name it
    std::string name_;   // its final name in dir_
    std::string temp_;
    std::string aside_;  // where the earlier file steps aside where names cannot be swapped
    os::file_id id_;     // the new file's, taken when it was made
    os::file_id old_;    // what stood at the final name before the pass
    file_sum sum_;
    earlier_at at_ = earlier_at::none;
};

/// Puts every file in place of its final name, all or nothing. A final name
/// held by a directory fails before anything is replaced, and so does a
/// temporary name that no longer holds the file the run made. Before the
/// first replace a record of the pass is written in the files' directory and
/// synced with it, so that the next run can finish a pass that did not end;
/// after the last, the directory is synced before any earlier file goes. A
/// replace that fails puts back the ones already done, and where that
/// fails too, the files and the record stay for the next run. Every
/// blockable signal waits until the pass has ended, and nothing in it
/// allocates. On failure every file is discarded (or, where the pass could
/// not be undone, left with the record for the next run) and the fault
/// says why; none on success. An earlier copy that cannot be removed after
/// a pass that succeeded is said on standard error, and still a success.
io_fault publish(staged_file* const* files, std::size_t n);
