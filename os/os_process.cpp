// The process around the run: its standard descriptors, its signals and its
// lock on the output directory.
#include "os.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <string>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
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
        // The lowest free number is fd itself, the ones below being open.
        int null_fd = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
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

dir_lock record_lock(const dir_ref& d, const char* lock_name) {
    file_id id;
    const int fd = open_regular_at(d, lock_name, O_RDWR | O_CREAT, id, 0666);
    if (fd < 0) return dir_lock::refused;
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (retry([&] { return ::fcntl(fd, F_SETLK, &l); }) == 0)
        return dir_lock::held;  // fd kept open to the end: closing any descriptor of it would drop the lock
    const keep_errno why;
    ::close(fd);
    return why.err == EAGAIN || why.err == EACCES ? dir_lock::busy : dir_lock::refused;
}
}  // namespace
#endif

dir_lock lock_dir(const dir_ref& d, const char* lock_name) {
#ifdef _WIN32
    // A hidden file that no other process can open while this one holds it,
    // removed when the process ends however it ends.
    std::string path = d.path + dir_sep + lock_name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return dir_lock::held;  // kept open to the end
    if (GetLastError() == ERROR_SHARING_VIOLATION) return dir_lock::busy;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return dir_lock::refused;
#else
    if (d.fd < 0) {
        errno = d.err;
        return dir_lock::refused;
    }
    const int got = retry([&] { return ::flock(d.fd, LOCK_EX | LOCK_NB); });
    if (got != 0 && errno == EWOULDBLOCK) return dir_lock::busy;
    // The directory's descriptor stays open to the end, and so the lock.
    if (got == 0 && !on_network_file_system(d.fd)) return dir_lock::held;
    return record_lock(d, lock_name);
#endif
}

}  // namespace os
