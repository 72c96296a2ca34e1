#include "os.h"

#include <cerrno>
#include <fcntl.h>

#ifdef _WIN32
#include <dirent.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {

namespace {

#ifdef _WIN32
constexpr int binary_flag = O_BINARY;
constexpr int new_file_mode = _S_IREAD | _S_IWRITE;
#else
constexpr int binary_flag = 0;
constexpr int new_file_mode = 0666;
#endif

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// Every wait for the system is cut short by an interrupt: a call that
// returns EINTR is tried again only while none has come, and none is
// started after one.
bool go_on_after(int result) { return result < 0 && errno == EINTR && !interrupted(); }

bool stop_for_interrupt() {
    if (!interrupted()) return false;
    errno = EINTR;
    return true;
}

int open_with(const char* path, int flags) {
    if (stop_for_interrupt()) return -1;
    int fd;
    do fd = ::open(path, flags | binary_flag, new_file_mode);
    while (go_on_after(fd));
    return fd;
}

}  // namespace

int open_read(const char* path) { return open_with(path, O_RDONLY); }

int create_new(const char* path) { return open_with(path, O_WRONLY | O_CREAT | O_EXCL); }

int open_append(const char* path) { return open_with(path, O_WRONLY | O_APPEND); }

#ifndef _WIN32
int open_directory(const char* path) { return open_with(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
#endif

long read_some(int fd, void* buf, std::size_t n) {
    if (stop_for_interrupt()) return -1;
    long got;
#ifdef _WIN32
    do got = ::_read(fd, buf, unsigned(n));
#else
    do got = ::read(fd, buf, n);
#endif
    while (go_on_after(int(got)));
    return got;
}

bool write_all(int fd, const void* buf, std::size_t n) {
    auto p = static_cast<const char*>(buf);
    while (n > 0) {
        if (stop_for_interrupt()) return false;
#ifdef _WIN32
        long put = ::_write(fd, p, unsigned(n));
#else
        long put = ::write(fd, p, n);
#endif
        if (put < 0) {
            if (go_on_after(int(put))) continue;
            return false;
        }
        if (put == 0) {  // no progress and no reason: call it a full disk
            errno = ENOSPC;
            return false;
        }
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

bool close_fd(int fd) {
#ifdef _WIN32
    return ::_close(fd) == 0;
#else
    // POSIX leaves the descriptor closed after EINTR, so it is not retried.
    return ::close(fd) == 0;
#endif
}

#ifdef _WIN32
namespace {
void set_errno_from_windows() {
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: errno = ENOENT; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}
}  // namespace
#endif

path_kind kind_of(const char* path) {
#ifdef _WIN32
    DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) return path_kind::none;
    return a & FILE_ATTRIBUTE_DIRECTORY ? path_kind::directory : path_kind::other;
#else
    struct stat st;
    if (::lstat(path, &st) != 0) return path_kind::none;
    return S_ISDIR(st.st_mode) ? path_kind::directory : path_kind::other;
#endif
}

bool identify(const char* path, file_id& id) {
#ifdef _WIN32
    struct _stat64 st;
    if (::_stat64(path, &st) != 0) return false;
    id = {(unsigned long long)st.st_dev, 0, (unsigned long long)st.st_size};
#else
    struct stat st;
    if (::lstat(path, &st) != 0) return false;
    id = {(unsigned long long)st.st_dev, (unsigned long long)st.st_ino, (unsigned long long)st.st_size};
#endif
    return true;
}

bool rename_new(const char* from, const char* to) {
#ifdef _WIN32
    if (MoveFileExA(from, to, 0)) return true;
    set_errno_from_windows();
    return false;
#else
    int got;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    do got = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    while (go_on_after(got));
    if (got == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    do got = ::rename(from, to);
    while (go_on_after(got));
    return got == 0;
#endif
}

bool swap_names(const char* a, const char* b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    int got;
    do got = ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
    while (go_on_after(got));
    if (got == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) errno = ENOTSUP;
    return false;
#else
    (void)a;
    (void)b;
    errno = ENOTSUP;
    return false;
#endif
}

void make_writable(const char* path) {
#ifdef _WIN32
    DWORD a = GetFileAttributesA(path);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path, a & ~DWORD(FILE_ATTRIBUTE_READONLY));
#else
    (void)path;  // a read-only file is renamed over and removed like any other
#endif
}

void keep_mode(const char* from, const char* to) {
#ifdef _WIN32
    (void)from;  // a new file gets the directory's permissions
    (void)to;
#else
    struct stat st;
    if (::lstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The group first: a change of owner or group can clear the set-ID bits.
    if (::chown(to, uid_t(-1), st.st_gid) != 0) {
        // Not a group of the runner's: the new file keeps the runner's group.
    }
    ::chmod(to, st.st_mode & 07777);
#endif
}

bool remove_file(const char* path) {
    int got;
#ifdef _WIN32
    do got = ::_unlink(path);
#else
    do got = ::unlink(path);
#endif
    while (go_on_after(got));
    return got == 0;
}

namespace {

DIR* open_dir(const char* path) {
    DIR* d;
    do d = ::opendir(path);
    while (!d && go_on_after(-1));
    return d;
}

// The next entry of d, or null at its end (errno 0) or on a failure (errno
// set). readdir() ends the directory and fails alike, with NULL; only errno,
// cleared before each call, tells them apart. A failure is no end: on a
// 32-bit system without large-file support it is EOVERFLOW as soon as the
// file system hands out a 64-bit inode number or offset.
dirent* next_entry(DIR* d) {
    dirent* e;
    do {
        errno = 0;
        e = ::readdir(d);
    } while (!e && errno != 0 && go_on_after(-1));
    return e;
}

// Puts into found the names in dir that pick accepts; false with errno set
// when dir cannot be opened or read to its end.
template <class Pick>
bool collect_names(const char* dir, Pick pick, std::vector<std::string>& found) {
    found.clear();
    DIR* d = open_dir(dir);
    if (!d) return false;
    int err;
    for (;;) {
        dirent* e = next_entry(d);
        err = errno;
        if (!e) break;
        if (pick(e->d_name)) found.emplace_back(e->d_name);
    }
    ::closedir(d);
    errno = err;
    return err == 0;
}

}  // namespace

bool names_ignoring_case(const char* name, std::vector<std::string>& found) {
    return collect_names(".", [name](const char* n) { return equal_ignoring_case(n, name); }, found);
}

bool names_in(const char* dir, bool (*pick)(const char* name), std::vector<std::string>& found) {
    return collect_names(dir, pick, found);
}

void remove_files_named(const char* dir, bool (*pick)(const char* name)) {
    DIR* d = open_dir(dir);
    if (!d) return;
    std::string path;
    while (dirent* e = next_entry(d)) {
        if (!pick(e->d_name)) continue;
        path.assign(dir).append(1, dir_sep).append(e->d_name);
#ifdef _WIN32
        struct _stat st;
        if (::_stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) {
            make_writable(path.c_str());
            remove_file(path.c_str());
        }
#else
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove_file(path.c_str());
#endif
    }
    ::closedir(d);
}

unsigned long process_id() {
#ifdef _WIN32
    return ::_getpid();
#else
    return ::getpid();
#endif
}

void binary_stdio() {
#ifdef _WIN32
    ::_setmode(1, O_BINARY);
    ::_setmode(2, O_BINARY);
#endif
}

}  // namespace os
