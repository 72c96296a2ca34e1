// The record of a replace: written in result before the final pass of a
// step replaces anything, naming each new file, its final name and its
// identity, so that the next run can finish a pass that did not end (kill
// -9, a power cut, a file system gone read-only) by lstat alone.
//
// A line for each file, "FINAL TAB TEMP TAB ASIDE TAB DEVICE TAB INODE TAB
// SIZE", the names without their directory, then "end". Nothing is synced:
// after a power cut the record may come back short, and then it tells nothing.
#pragma once

#include <string>
#include <string_view>

#include "os/os.h"

/// The text of a record, made before the pass.
class record_text {
public:
    /// Adds the line of one new file, at temp, to replace final, the earlier
    /// file stepping aside to aside where names cannot be swapped.
    void add(std::string_view final, std::string_view temp, std::string_view aside, const os::file_id& id);

    /// Ends the record and writes it as a new hidden file in dir (ending
    /// with its separator), its path in path. false with errno set, and
    /// nothing left.
    bool write(const std::string& dir, std::string& path);

private:
    std::string text_;
};

/// Finishes a replace that an earlier run began and did not end (kill -9,
/// a power cut, a put-back that failed), from its record in dir: when
/// every new file it names is still whole, each is put in place; when one
/// is missing or cut short, every earlier file is put back (said on
/// standard error). Then the earlier copies and the record go. Safe to
/// repeat when it is itself cut short. locked: this run holds dir's lock;
/// without it a record found is not touched. false, said on standard
/// error, when a record cannot be finished: nothing else may change then.
bool finish_earlier_replace(const char* dir, bool locked, int lock_err);
