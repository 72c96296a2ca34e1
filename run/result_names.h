// The names in result: the outputs' paths, the directory the run names them
// in, and the hidden names of the run's own files there, its temporary files
// and the records of a replace.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "os/os.h"

/// The directory every output is written in.
inline constexpr const char* result_dir_name = "result";

/// Opens the file name in result for reading, so that a FIFO, a device or
/// a link there can neither block nor feed the run. A descriptor, or -1
/// with errno set (os::not_regular for what is no regular file).
int open_result_file(std::string_view name);

/// "result" and name joined by the platform's directory separator.
std::string result_path(std::string_view name);

/// The outputs besides the prefecture files: the business-office file of
/// step 2 and the conversion DB file of step 3; and the digests of all of
/// them, SHA256SUMS, which step 3 publishes with the index.
inline constexpr std::string_view office_file_name = "jigyosyo.pcd";
inline constexpr std::string_view index_file_name = "zipmap.pcd";
inline constexpr std::string_view manifest_file_name = "SHA256SUMS";

/// The step that writes the file name: 1 for the prefecture files, 2 for
/// the office file, 3 for the index and SHA256SUMS; 0 for any other name.
int step_of_output(std::string_view name);

/// True for the names of the files that runs publish: the 49 outputs and
/// SHA256SUMS.
inline bool is_output_name(std::string_view name) { return step_of_output(name) != 0; }

/// The advice said after the reason of a failure on a file in d for err
/// (ENOENT): where d is result and nothing at all stands at that name, to
/// make it first; else none ("").
const char* missing_dir_advice(const os::dir_ref& d, int err);

/// The directory at path (with or without its last separator), opened the
/// first time it is asked for and kept for the rest of the run: every file
/// of the run is then named relative to one descriptor of it.
const os::dir_ref& dir_at(std::string_view path);

/// The hidden file in result that the run locks where the directory itself
/// cannot be locked.
inline constexpr const char* lock_file_name = ".pcdconv.lock";

/// The suffixes of the hidden names: ".pcdconv-PID-SERIAL" and one of these.
inline constexpr std::string_view temp_suffix = ".tmp";
inline constexpr std::string_view record_suffix = ".pass";

/// True for the names that temporary files get: ".pcdconv-<digits>-<digits>.tmp".
bool is_temporary_name(const char* name);

/// True for the names that records of a replace get: ".pcdconv-<digits>-<digits>.pass".
bool is_record_name(const char* name);

/// The process number in a temporary's or a record's name.
std::string_view pid_of_name(std::string_view name);

/// A hidden name (no directory) that no other file of this process gets,
/// ending with suffix.
std::string unique_name(std::string_view suffix);

/// Creates a new file of such a name in d: its name in name, a descriptor,
/// or -1 with errno set.
int create_unique(const os::dir_ref& d, std::string_view suffix, std::string& name);

/// Removes the file at name in d where it is a regular file of the
/// runner's (read-only or not); anything else there stays. false with errno
/// set when it cannot be looked at or removed.
bool remove_own_file(const os::dir_ref& d, const std::string& name);

/// Removes the temporary files in d that are the runner's own regular files
/// and whose process number pick(number) accepts.
void remove_own_temporaries(const os::dir_ref& d, const std::function<bool(std::string_view pid)>& pick);

/// Removes the temporary files that runs ended by kill -9 or a power cut
/// left in d: regular files of the runner's, of a temporary's name, whose
/// process number no record in d carries. Only safe while no other run can
/// be writing there, and once finish_earlier_replace() has succeeded.
void remove_stale_temporaries(const os::dir_ref& d);

/// The path of name in d, as messages name it.
std::string path_in(const os::dir_ref& d, std::string_view name);

/// The directory part of path, with its separator; empty when none.
std::string dir_of(const std::string& path);

/// The name of path without its directory.
std::string_view base_name(std::string_view path);
