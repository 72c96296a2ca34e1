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
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace os {

namespace {

volatile std::sig_atomic_t caught = 0;

// Set once, by the main flow, when the run has cleaned up after an
// interrupt; waited for by the console's handler, on a thread of its own.
#ifdef _WIN32
// Made at start: the handler cannot make it when it is already too late.
HANDLE cleaned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
#else
std::mutex cleaned_lock;
std::condition_variable cleaned_changed;
bool cleaned = false;
#endif

#ifdef _WIN32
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

void mark_cleaned_up() {
#ifdef _WIN32
    SetEvent(cleaned);
#else
    std::lock_guard<std::mutex> hold(cleaned_lock);
    cleaned = true;
    cleaned_changed.notify_all();
#endif
}

bool wait_for_clean_up(unsigned ms) {
#ifdef _WIN32
    return WaitForSingleObject(cleaned, ms) == WAIT_OBJECT_0;
#else
    std::unique_lock<std::mutex> hold(cleaned_lock);
    return cleaned_changed.wait_for(hold, std::chrono::milliseconds(ms), [] { return cleaned; });
#endif
}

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
    mark_cleaned_up();
#ifdef _WIN32
    (void)sig;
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

dir_lock lock_dir(const char* dir) {
#ifdef _WIN32
    // A hidden file that no other process can open while this one holds it,
    // removed when the process ends however it ends.
    if (kind_of(dir) != path_kind::directory) return dir_lock::no_dir;
    std::string path = std::string(dir) + "\\.pcdconv.lock";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return dir_lock::held;  // kept open to the end
    if (GetLastError() == ERROR_SHARING_VIOLATION) return dir_lock::busy;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return dir_lock::refused;
#else
    int fd = open_directory(dir);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? dir_lock::no_dir : dir_lock::refused;
    int got;
    do got = ::flock(fd, LOCK_EX | LOCK_NB);
    while (got < 0 && errno == EINTR && !interrupted());
    if (got == 0) return dir_lock::held;  // fd kept open to the end
    int err = errno;
    ::close(fd);
    errno = err;
    return err == EWOULDBLOCK ? dir_lock::busy : dir_lock::refused;
#endif
}

}  // namespace os
