// The operating system's unbuffered file calls, the one place that knows
// whether it runs on POSIX or on Windows. Every file is opened in binary mode:
// the text conventions live in text_reader and text_writer, above this layer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace os {

#ifdef _WIN32
inline constexpr char dir_sep = '\\';
inline constexpr const char* dir_seps = "\\/";  // what may separate names in a path
inline constexpr const char* console_eol = "\r\n";
#else
inline constexpr char dir_sep = '/';
inline constexpr const char* dir_seps = "/";
inline constexpr const char* console_eol = "\n";
#endif

/// Opens an existing file for reading. Returns a descriptor, or -1 with errno set.
int open_read(const char* path);

/// Creates a file that must not exist yet, for writing. Returns a descriptor, or -1 with errno set.
int create_new(const char* path);

/// Reads up to n bytes. Returns the count, 0 at the end of the file, or -1 with errno set.
long read_some(int fd, void* buf, std::size_t n);

/// Writes all n bytes, going on after short writes. false with errno set.
bool write_all(int fd, const void* buf, std::size_t n);

/// false with errno set.
bool close_fd(int fd);

/// Renames from to to, replacing to when it exists. false with errno set.
bool rename_replace(const char* from, const char* to);

/// Removes a file; a failure is ignored (used to clean up after another failure).
void remove_file(const char* path);

/// Puts into found the names in the current directory that equal name when
/// ASCII letter case is ignored. false with errno set when the directory
/// cannot be opened or read to its end (found then holds what was read).
bool names_ignoring_case(const char* name, std::vector<std::string>& found);

/// A number unique to this process among those running.
unsigned long process_id();

/// Puts standard output and standard error into binary mode where the system has text mode.
void binary_stdio();

}  // namespace os
