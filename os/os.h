// The operating system's unbuffered file calls, the one place that knows
// whether it runs on POSIX or on Windows. Every file is opened in binary mode:
// the text conventions live in text_reader and text_writer, above this layer.
#pragma once

#include <cerrno>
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

/// Reads up to n bytes. Returns the count, 0 at the end of the file, or -1 with errno set.
long read_some(int fd, void* buf, std::size_t n);

/// Writes all n bytes, going on after short writes. false with errno set.
bool write_all(int fd, const void* buf, std::size_t n);

/// false with errno set.
bool close_fd(int fd);

/// A directory whose files the run names relative to it: opened once, so
/// that no link in its path is followed again and every name in it is
/// looked up in the same directory. On Windows, which has no descriptor for
/// a directory, its path.
struct dir_ref {
    std::string path;  // as given, without a last separator
    int fd = -1;       // POSIX: the open directory; -1 when it could not be opened
    int err = 0;       // why it could not be opened: every call in it fails with this
};

/// Opens the directory at path for reading (following a link there, as a
/// user's `result` may be one). false with d.err and errno set.
bool open_dir(const char* path, dir_ref& d);

/// What stands at a name: what the run checks before it trusts a file.
struct file_id {
    enum class type : unsigned char { none, regular, directory, link, other };
    type kind = type::none;
    unsigned long long ino = 0, size = 0;  // ino 0 where the system has no inode numbers (Windows)
    unsigned long long uid = 0, gid = 0;
    unsigned long long links = 0;
    unsigned long long mtime_ns = 0;  // the last change of its bytes, in nanoseconds since 1970 (Windows: whole seconds)
    unsigned mode = 0;       // the permission bits, 07777
    bool read_only = false;  // Windows: the read-only attribute
};

/// True where a file's identity survives a rename as its inode number:
/// otherwise (Windows) files are told apart by name alone.
#ifdef _WIN32
inline constexpr bool ids_have_inodes = false;
#else
inline constexpr bool ids_have_inodes = true;
#endif

/// The same file: the same inode number where there are any.
inline bool same_file(const file_id& a, const file_id& b) {
    return a.kind == b.kind && a.kind != file_id::type::none && a.ino == b.ino;
}

/// What stands at name in d, not following a symbolic link. false with
/// errno set; ENOENT: nothing there (id.kind none).
bool identify_at(const dir_ref& d, const char* name, file_id& id);

/// What descriptor fd is open on. false with errno set.
bool identify_fd(int fd, file_id& id);

/// The errno that says "not a regular file": a FIFO, a device or a
/// directory where a file was to be read. error_text() names it.
inline constexpr int not_regular = 0x7f01;

/// The errno that says that a file the run made is no longer the one at
/// its name: someone renamed another over it.
inline constexpr int replaced = 0x7f02;

/// The system's reason for err, and the run's own for not_regular and replaced.
const char* error_text(int err);

/// Keeps errno, as err, from its making to its end: the reason for a
/// failure outlives the calls of the clean-up after it.
struct keep_errno {
    const int err = errno;
    keep_errno() = default;
    ~keep_errno() { errno = err; }
    keep_errno(const keep_errno&) = delete;
    keep_errno& operator=(const keep_errno&) = delete;
};

/// Creates a file that must not exist yet at name in d, readable and
/// writable by its owner alone, never through a link. A descriptor, or -1
/// with errno set.
int create_at(const dir_ref& d, const char* name);

/// Opens the existing regular file at name in d to write at its end, never
/// through a link, and says what it opened in id. -1 with errno set.
int append_at(const dir_ref& d, const char* name, file_id& id);

/// Opens the regular file at name in d for reading so that a FIFO or a
/// device can neither block nor feed the run, never through a link, and
/// says what it opened in id. -1 with errno set (not_regular).
int read_at(const dir_ref& d, const char* name, file_id& id);

/// Renames from to to in d, where to does not exist. false with errno set.
bool rename_at(const dir_ref& d, const char* from, const char* to);

/// Exchanges the names a and b in d, atomically for a reader of either.
/// false with errno set; ENOTSUP where the system or the file system cannot.
bool swap_at(const dir_ref& d, const char* a, const char* b);

/// Removes the file at name in d. false with errno set.
bool remove_at(const dir_ref& d, const char* name);

/// Lets the file at name in d be renamed over or removed where a read-only
/// file cannot be (Windows); set false, gives it the attribute back.
void set_read_only_at(const dir_ref& d, const char* name, bool read_only);

/// The mode and group that a new file gets at its last close, on its
/// descriptor: those of the earlier file it replaces when that is a regular
/// file of the runner's (its permission bits only, never set-ID or sticky),
/// else 0666 less the umask. Nothing on Windows, where a new file has the
/// permissions of its directory. false with errno set.
bool give_mode(int fd, const file_id& earlier);

/// Writes what the system holds of fd's file to the disk. false with errno set.
bool sync_fd(int fd);

/// Writes d's names to the disk: unsupported where its file system refuses
/// to (EINVAL, EBADF, ENOTSUP: some FUSE and shared-folder file systems);
/// on Windows done, its moves being written through.
enum class dir_sync { done, unsupported, failed };
dir_sync sync_dir(const dir_ref& d);

/// The user the process runs as (0 on Windows).
unsigned long long user_id();

/// Puts into found the names in d that pick() accepts. false with errno
/// set when d cannot be read to its end.
bool names_in(const dir_ref& d, bool (*pick)(const char* name), std::vector<std::string>& found);

/// Removes the file at path. false with errno set.
bool remove_file(const char* path);

/// Puts into found the names in the current directory that equal name when
/// ASCII letter case is ignored. false with errno set when the directory
/// cannot be opened or read to its end (found then holds what was read).
bool names_ignoring_case(const char* name, std::vector<std::string>& found);

/// A number unique to this process among those running.
unsigned long process_id();

/// Puts standard output and standard error into binary mode where the system has text mode.
void binary_stdio();

/// Whether the processor has the ARMv8 SHA-256 instructions, as the system
/// says; false on any other processor.
bool cpu_has_arm_sha2();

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
/// shutdown the handler then waits for the clean-up (wait_for_clean_up()).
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
/// marking the run's clean-up done first (Windows).
[[noreturn]] void end_by_interrupt(int sig);

#ifdef _WIN32
// Only Windows has a handler that must wait for the run: elsewhere the
// signal handler sets the flag and returns, and the run ends itself.

/// Marks the run's clean-up after an interrupt done: its temporary files
/// are gone. A wait_for_clean_up() under way returns.
void mark_cleaned_up();

/// How long the console's handler waits for the clean-up: less than the
/// five seconds that Windows grants a process to answer the close of its
/// console, a log-off or a shutdown.
inline constexpr unsigned console_close_wait_ms = 4500;

/// The wait of the console's handler when the console is closed, the user
/// logs off or the system shuts down, on the handler's thread: Windows ends
/// the process as soon as the handler returns. Returns true once
/// mark_cleaned_up() has been called, false when ms milliseconds have
/// passed before.
bool wait_for_clean_up(unsigned ms);
#endif

/// What a try for the lock on `result` found.
struct dir_lock {
    enum class state {
        held,       // taken, for the rest of the process
        busy,       // another process holds it
        unguarded,  // the file system grants no lock at all (err)
        blocked,    // the lock file's name holds what this run cannot lock (found; err why)
        no_file,    // the lock file cannot be opened or created (err)
        not_shared, // the lock file just made cannot be made group-writable (err); it stays
        failed,     // the lock is refused for another reason (err)
    };
    state got = state::failed;
    int err = 0;
    bool on_file = false;  // the lock sought is the lock file's, not the directory's
    file_id found = {};    // blocked: what stands at the lock file's name
};

/// Tries once, without waiting, for the exclusive lock on d for the rest of
/// the process: flock() on the directory itself; where that is refused, or
/// where d is on a network file system (whose clients keep a flock() to
/// themselves), a POSIX record lock on the regular file lock_name in d,
/// which network clients pass to the server. That file is made mode 0664
/// whatever the umask, so that every member of a group sharing d can lock
/// it; an existing one is opened as it is, never through a link. On Windows,
/// the hidden file lock_name held open without sharing.
dir_lock lock_dir(const dir_ref& d, const char* lock_name);

/// Who holds the lock that lock_dir() found busy (on_file as it said).
struct lock_holder {
    bool shared = false;     // a shared lock: a reader's
    unsigned long pid = 0;   // its process, 0 where the system does not tell
};
lock_holder holder_of(const dir_ref& d, const char* lock_name, bool on_file);

/// The process that started this one (0 on Windows, which does not keep it).
unsigned long parent_id();

/// A steady clock, in milliseconds from some fixed point.
unsigned long long clock_ms();

/// Sleeps ms milliseconds. false when an interrupt came before or during it.
bool pause_ms(unsigned ms);

}  // namespace os
