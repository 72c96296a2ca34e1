// The process around the run: its standard descriptors, its signals, its
// lock on the output directory and its wait for another holder of it.
#include "os.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <string>
#include <windows.h>
#else
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>
#endif

#include "os_calls.h"

namespace os {

namespace {

volatile std::sig_atomic_t caught = 0;

#ifdef _WIN32
// Set once, by the main flow, when the run has cleaned up after an
// interrupt; waited for by the console's handler, on a thread of its own.
// Made at start: the handler cannot make it when it is already too late.
HANDLE cleaned = CreateEventA(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI on_console_event(DWORD event) {
    // Another thread: the main flow sees the flag at its next read or write.
    caught = SIGINT;
    // Windows ends the process as soon as the handler returns from these
    // (or when its few seconds are up): it returns once the run has cleaned up.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        wait_for_clean_up(console_close_wait_ms);
    return TRUE;
}
#else
constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

void on_interrupt(int sig) {
    if (!caught) caught = sig;
}

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interrupts) sigaddset(&set, sig);
    return set;
}
#endif

}  // namespace

void open_missing_std_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
#ifdef _WIN32
        intptr_t h = ::_get_osfhandle(fd);
        if (h != -1 && h != -2) continue;  // -2: the runtime's mark for no handle at all
        int null_fd = ::_open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::_dup2(null_fd, fd);
            ::_close(null_fd);
        }
#else
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is fd itself, the ones below being open:
        // the null device takes it.
        ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
#endif
    }
}

void catch_interrupts() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction catcher = {};
    catcher.sa_handler = on_interrupt;
    catcher.sa_mask = interrupt_set();
    catcher.sa_flags = 0;  // no SA_RESTART: a blocked open or read returns EINTR
    for (int sig : interrupts) {
        struct sigaction was;
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;  // nohup, &
        ::sigaction(sig, &catcher, nullptr);
    }
#endif
}

int interrupted() { return caught; }

#ifdef _WIN32
void mark_cleaned_up() { SetEvent(cleaned); }

bool wait_for_clean_up(unsigned ms) { return WaitForSingleObject(cleaned, ms) == WAIT_OBJECT_0; }
#endif

#ifndef _WIN32
signals_held::signals_held() {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before_);
}

// Back to the mask as it was: a signal that the process started with
// blocked stays blocked.
signals_held::~signals_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
#else
// The console's handler runs on its own thread and only sets the flag.
signals_held::signals_held() {}
signals_held::~signals_held() {}
#endif

void end_by_interrupt(int sig) {
#ifdef _WIN32
    (void)sig;
    mark_cleaned_up();
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // not reached: the default action of each of them ends the process
#endif
}

#ifndef _WIN32
namespace {
// A network file system: its clients keep a flock() to themselves, where a
// record lock goes to the server.
bool on_network_file_system(int fd) {
#ifndef __linux__
    (void)fd;
    return false;
#else
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch ((unsigned long)fs.f_type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
        return true;
    default: return false;
    }
#endif
}

// The answers of a file system that grants no lock of that kind at all.
bool no_lock_here(int err) {
    return err == ENOLCK || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP;
}

// What an open of an existing lock file fails with when the name holds
// what this run cannot lock: a link, a directory, a FIFO or a device,
// another user's file it may not write.
bool cannot_be_locked(int err) {
    return err == ELOOP || err == EMLINK || err == EISDIR || err == not_regular || err == ENXIO || err == EACCES ||
           err == EPERM;
}

// The lock file at lock_name in d, open for reading and writing. Made anew
// (O_EXCL: nothing that another user put at the name is taken for it) and
// then given 0664 on its descriptor, whatever the umask, so that the other
// members of a group sharing d can lock it too; else opened as it stands,
// its mode untouched. -1 with r saying why.
int open_lock_file(const dir_ref& d, const char* lock_name, dir_lock& r) {
    for (int tries = 0; tries < 3; ++tries) {  // another removing it between the two opens, at most twice
        file_id id;
        int fd = open_regular_at(d, lock_name, O_RDWR | O_CREAT | O_EXCL, id, 0664);
        if (fd >= 0) {
            if (::fchmod(fd, 0664) == 0) return fd;
            r.err = errno;
            ::close(fd);
            r.got = dir_lock::state::not_shared;
            return -1;
        }
        if (errno == EEXIST) fd = open_regular_at(d, lock_name, O_RDWR, id);
        if (fd >= 0) return fd;
        r.err = errno;
        if (r.err == ENOENT) continue;
        if (!cannot_be_locked(r.err)) break;
        if (identify_at(d, lock_name, r.found)) {
            r.got = dir_lock::state::blocked;
            return -1;
        }
        if (errno != ENOENT) break;
    }
    r.got = dir_lock::state::no_file;
    return -1;
}

// The record lock on the lock file; flock_err: why the directory's flock()
// was refused, 0 where it was granted (a network file system).
dir_lock record_lock(const dir_ref& d, const char* lock_name, int flock_err) {
    dir_lock r;
    r.on_file = true;
    const int fd = open_lock_file(d, lock_name, r);
    if (fd < 0) return r;
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (retry([&] { return ::fcntl(fd, F_SETLK, &l); }) == 0) {
        r.got = dir_lock::state::held;
        return r;  // fd kept open to the end: closing any descriptor of it would drop the lock
    }
    r.err = errno;
    ::close(fd);
    if (r.err == EAGAIN || r.err == EACCES) r.got = dir_lock::state::busy;
    else if (no_lock_here(r.err) && (flock_err == 0 || no_lock_here(flock_err))) r.got = dir_lock::state::unguarded;
    else r.got = dir_lock::state::failed;
    return r;
}

// The holder of a lock on the file st, from the system's list of locks
// (Linux's /proc/locks): a directory's flock(), or a record lock. Of
// several holders, this process's parent where it is one. false where the
// list cannot be read or names none.
bool holder_in_list(const struct stat& st, bool record, lock_holder& h) {
#ifndef __linux__
    (void)st, (void)record, (void)h;
    return false;
#else
    const int fd = retry([] { return ::open("/proc/locks", O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return false;
    std::string text;
    char buf[4096];
    for (long got; text.size() < (1u << 20) && (got = retry([&] { return ::read(fd, buf, sizeof buf); })) > 0;)
        text.append(buf, std::size_t(got));
    ::close(fd);
    const unsigned long parent = parent_id();
    bool found = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // "1: FLOCK  ADVISORY  WRITE 12345 00:2d:123456 0 EOF": class, mode, kind, process,
        // device (hexadecimal major and minor) and inode. A waiter's line has "->" before its class.
        char cls[16], kind[16];
        long pid;
        unsigned maj, min;
        unsigned long long ino;
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %15s %ld %x:%x:%llu", cls, kind, &pid, &maj, &min, &ino) != 6)
            continue;
        const std::string c = cls;
        if (record ? c != "POSIX" && c != "OFDLCK" : c != "FLOCK") continue;
        if (maj != major(st.st_dev) || min != minor(st.st_dev) || ino != (unsigned long long)st.st_ino) continue;
        if (found && h.pid == parent) continue;
        h.shared = std::string(kind) == "READ";
        h.pid = pid > 0 ? (unsigned long)pid : 0;  // an open file's own lock (OFDLCK) has no process
        found = true;
    }
    return found;
#endif
}
}  // namespace
#endif

dir_lock lock_dir(const dir_ref& d, const char* lock_name) {
    dir_lock r;
#ifdef _WIN32
    // A hidden file that no other process can open while this one holds it,
    // removed when the process ends however it ends.
    r.on_file = true;
    std::string path = d.path + dir_sep + lock_name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) r.got = dir_lock::state::held;  // kept open to the end
    else if (GetLastError() == ERROR_SHARING_VIOLATION) r.got = dir_lock::state::busy;
    else r.err = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return r;
#else
    const int got = retry([&] { return ::flock(d.fd, LOCK_EX | LOCK_NB); });
    if (got != 0 && errno == EWOULDBLOCK) {
        r.got = dir_lock::state::busy;
        return r;
    }
    // The directory's descriptor stays open to the end, and so the lock.
    if (got == 0 && !on_network_file_system(d.fd)) {
        r.got = dir_lock::state::held;
        return r;
    }
    const int flock_err = got == 0 ? 0 : errno;
    r = record_lock(d, lock_name, flock_err);
    // A local flock() is no lock on a network file system: not held while this run waits or stops.
    if (got == 0 && r.got != dir_lock::state::held && r.got != dir_lock::state::unguarded) ::flock(d.fd, LOCK_UN);
    return r;
#endif
}

lock_holder holder_of(const dir_ref& d, const char* lock_name, bool on_file) {
    lock_holder h;
#ifdef _WIN32
    (void)d, (void)lock_name, (void)on_file;
#else
    struct stat st;
    if (!on_file) {
        if (::fstat(d.fd, &st) == 0 && holder_in_list(st, false, h)) return h;
        // Where the system lists no locks: a shared lock is granted beside readers alone.
        if (::flock(d.fd, LOCK_SH | LOCK_NB) == 0) {
            h.shared = true;
            ::flock(d.fd, LOCK_UN);
        }
        return h;
    }
    file_id id;
    const int fd = open_regular_at(d, lock_name, O_RDONLY, id);
    if (fd < 0) return h;
    if (::fstat(fd, &st) != 0 || !holder_in_list(st, true, h)) {
        // Not a process of this machine's (or no list): the lock says its kind, and its process
        // where that is one of this machine's.
        struct flock l = {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK) {
            h.shared = l.l_type == F_RDLCK;
            h.pid = l.l_pid > 0 && !on_network_file_system(fd) ? (unsigned long)l.l_pid : 0;
        }
    }
    ::close(fd);  // this process holds no record lock on it, which the close would drop
#endif
    return h;
}

unsigned long parent_id() {
#ifdef _WIN32
    return 0;
#else
    return (unsigned long)::getppid();
#endif
}

unsigned long long clock_ms() {
#ifdef _WIN32
    return GetTickCount64();
#else
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000 + (unsigned long long)ts.tv_nsec / 1000000;
#endif
}

bool pause_ms(unsigned ms) {
    if (interrupted()) return false;
#ifdef _WIN32
    Sleep(ms);
#else
    // Cut short by an interrupt's handler (no SA_RESTART).
    struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
#endif
    return !interrupted();
}

}  // namespace os
