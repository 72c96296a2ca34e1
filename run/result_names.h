// The names in result: the outputs' paths, and the hidden names of the
// run's own files there, its temporary files and the records of a replace.
#pragma once

#include <string>
#include <string_view>

/// "result" and name joined by the platform's directory separator.
std::string result_path(std::string_view name);

/// The suffixes of the hidden names: ".pcdconv-PID-SERIAL" and one of these.
inline constexpr std::string_view temp_suffix = ".tmp";
inline constexpr std::string_view record_suffix = ".pass";

/// True for the names that temporary files get: ".pcdconv-<digits>-<digits>.tmp".
bool is_temporary_name(const char* name);

/// True for the names that records of a replace get: ".pcdconv-<digits>-<digits>.pass".
bool is_record_name(const char* name);

/// A hidden name in dir (ending with its separator) that no other file of
/// this process gets, ending with suffix.
std::string unique_name(const std::string& dir, std::string_view suffix);

/// Creates a new file of such a name in dir: its name in name, a descriptor,
/// or -1 with errno set.
int create_unique(const std::string& dir, std::string_view suffix, std::string& name);

/// Removes the temporary files that runs ended by kill -9 or a power cut
/// left in dir. Only safe while no other run can be writing there, and
/// once finish_earlier_replace() has succeeded: no record names them then.
void remove_stale_temporaries(const char* dir);

/// The directory part of path, with its separator; empty when none.
std::string dir_of(const std::string& path);

/// dir without its last separator, as messages name it.
std::string_view dir_name(std::string_view dir);

/// The name of path without its directory.
std::string_view base_name(std::string_view path);
