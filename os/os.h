// The operating system's unbuffered file calls, the one place that knows
// whether it runs on POSIX or on Windows. Every file is opened in binary mode:
// the text conventions live in text_reader and text_writer, above this layer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#endif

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

/// Opens an existing file for writing at its end; never creates one. -1 with errno set.
int open_append(const char* path);

#ifndef _WIN32
/// Opens a directory for reading, closed at exec. -1 with errno set.
int open_directory(const char* path);
#endif

/// Reads up to n bytes. Returns the count, 0 at the end of the file, or -1 with errno set.
long read_some(int fd, void* buf, std::size_t n);

/// Writes all n bytes, going on after short writes. false with errno set.
bool write_all(int fd, const void* buf, std::size_t n);

/// false with errno set.
bool close_fd(int fd);

/// What stands at a path, not following a symbolic link.
enum class path_kind { none, directory, other };
path_kind kind_of(const char* path);

/// What tells one file from another by its name alone: its device and inode
/// (0 where the system has no inode numbers: Windows), and its size.
struct file_id {
    unsigned long long dev = 0, ino = 0, size = 0;
};

/// The identity of what stands at path, not following a symbolic link.
/// false with errno set (ENOENT: nothing there).
bool identify(const char* path, file_id& id);

/// Renames from to to, where to does not exist. false with errno set.
bool rename_new(const char* from, const char* to);

/// Exchanges the names of two existing files, atomically for a reader of
/// either. false with errno set; ENOTSUP where the system or the file
/// system cannot.
bool swap_names(const char* a, const char* b);

/// Lets an existing file be renamed over or removed where a read-only file
/// cannot be (Windows). A failure is left to the rename that follows.
void make_writable(const char* path);

/// Gives the file `to` the mode of the regular file from, and its group
/// where the process may set it (to keeps its group otherwise); nothing
/// when from is missing or no regular file. POSIX only: on Windows a new file
/// has the permissions of its directory. Failures are ignored.
void keep_mode(const char* from, const char* to);

/// Removes a file. false with errno set; callers cleaning up after another
/// failure ignore it.
bool remove_file(const char* path);

/// Puts into found the names in the current directory that equal name when
/// ASCII letter case is ignored. false with errno set when the directory
/// cannot be opened or read to its end (found then holds what was read).
bool names_ignoring_case(const char* name, std::vector<std::string>& found);

/// Removes the regular files in dir whose names pick() accepts; others,
/// and anything that is not a regular file, stay.
void remove_files_named(const char* dir, bool (*pick)(const char* name));

/// Puts into found the names in dir that pick() accepts. false with errno
/// set when dir cannot be opened or read to its end.
bool names_in(const char* dir, bool (*pick)(const char* name), std::vector<std::string>& found);

/// A number unique to this process among those running.
unsigned long process_id();

/// Puts standard output and standard error into binary mode where the system has text mode.
void binary_stdio();

// The process: its standard descriptors, its signals, its lock on `result`.

/// Opens each of descriptors 0, 1 and 2 that is closed on the null device,
/// the wrong way round (0 for writing, 1 and 2 for reading), so that no file
/// the program opens takes its number and a write to it still fails.
void open_missing_std_fds();

/// A broken pipe or a file-size limit makes a write fail instead of ending
/// the process. An interrupt (Ctrl-C, SIGTERM, SIGHUP; on Windows the
/// console's Ctrl-C, Ctrl-Break, close, log-off and shutdown) only sets a
/// flag, which every wait, read and write of this layer checks: it then
/// fails with EINTR, and the run unwinds as after any failure. An interrupt
/// ignored at start stays ignored. On the console's close, log-off and
/// shutdown the handler then waits for the clean-up (wait_for_clean_up).
void catch_interrupts();

/// The interrupt that came, or 0.
int interrupted();

/// Holds back every signal that can be held, from its making to its end,
/// for a sequence of renames that must not stop half-way: an interrupt is
/// remembered, and a signal that would end the process ends it after the
/// sequence. The mask is then as it was before.
class signals_held {
public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
#ifndef _WIN32
    sigset_t before_;
#endif
};

/// Ends the process by the interrupt sig, as if it had not been caught,
/// marking the run's clean-up done first.
[[noreturn]] void end_by_interrupt(int sig);

/// Marks the run's clean-up after an interrupt done: its temporary files
/// are gone. A wait_for_clean_up() under way returns.
void mark_cleaned_up();

/// How long the console's handler waits for the clean-up on Windows: less
/// than the five seconds that Windows grants a process to answer the close
/// of its console, a log-off or a shutdown.
inline constexpr unsigned console_close_wait_ms = 4500;

/// The wait of the console's handler (Windows) when the console is closed,
/// the user logs off or the system shuts down, on the handler's thread:
/// Windows ends the process as soon as the handler returns. Returns true
/// once mark_cleaned_up() has been called, false when ms milliseconds have
/// passed before.
bool wait_for_clean_up(unsigned ms);

enum class dir_lock { held, busy, no_dir, refused };

/// Takes the exclusive lock on directory dir for the rest of the process.
/// busy: another process holds it; no_dir: dir is missing or no directory
/// (a symbolic link that leads nowhere included); refused: it cannot be
/// opened for reading (mode -wx), or its file system does not lock it (errno set).
dir_lock lock_dir(const char* dir);

}  // namespace os
