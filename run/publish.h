// Outputs under hidden temporary names beside their final names, put in
// place all or nothing only when complete, so that a failed or interrupted
// run never leaves a file cut short where the earlier one was, nor two
// editions of a step's files side by side.
#pragma once

#include <cstddef>
#include <string>

#include "os/os.h"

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

/// Puts the new file at temp in place of final, where the earlier file
/// steps aside to aside if names cannot be swapped, the new one given the
/// earlier one's mode and group first; old says where the earlier file is
/// then. Allocates nothing. false with errno set.
bool place_names(const char* temp, const char* final, const char* aside, staged_file::old_at& old);
