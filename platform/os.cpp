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

}  // namespace

int open_read(const char* path) {
    int fd;
    do fd = ::open(path, O_RDONLY | binary_flag);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int create_new(const char* path) {
    int fd;
    do fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | binary_flag, new_file_mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

long read_some(int fd, void* buf, std::size_t n) {
    for (;;) {
#ifdef _WIN32
        long got = ::_read(fd, buf, unsigned(n));
#else
        long got = ::read(fd, buf, n);
#endif
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool write_all(int fd, const void* buf, std::size_t n) {
    auto p = static_cast<const char*>(buf);
    while (n > 0) {
#ifdef _WIN32
        long put = ::_write(fd, p, unsigned(n));
#else
        long put = ::write(fd, p, n);
#endif
        if (put < 0) {
            if (errno == EINTR) continue;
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

bool rename_replace(const char* from, const char* to) {
#ifdef _WIN32
    // rename() refuses to replace an existing file here.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: errno = ENOENT; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
    return false;
#elif defined(__linux__) && defined(RENAME_EXCHANGE)
    // Swapping the two names, then removing the old file under the
    // temporary one, is as atomic for a reader of `to` as rename(), and
    // spares ext4 the flush of the new file's data that it forces when a
    // rename replaces a file (its guard for programs that skip fsync; the
    // run needs no durability, it can always be repeated). Where the swap
    // cannot be done (no old file, a directory, another file system), plain
    // rename() decides.
    struct stat old;
    if (::lstat(to, &old) == 0 && !S_ISDIR(old.st_mode) &&
        ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
        ::unlink(from);  // the old file; left behind only if this fails, under the hidden name
        return true;
    }
    return ::rename(from, to) == 0;
#else
    return ::rename(from, to) == 0;
#endif
}

void remove_file(const char* path) {
#ifdef _WIN32
    ::_unlink(path);
#else
    ::unlink(path);
#endif
}

bool names_ignoring_case(const char* name, std::vector<std::string>& found) {
    found.clear();
    DIR* dir = ::opendir(".");
    if (!dir) return false;
    // readdir() ends the directory and fails alike, with NULL; only errno,
    // cleared before each call, tells them apart. A failure is no end: on a
    // 32-bit system without large-file support it is EOVERFLOW as soon as
    // the file system hands out a 64-bit inode number or offset.
    int err;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        err = errno;
        if (!e) break;
        if (equal_ignoring_case(e->d_name, name)) found.emplace_back(e->d_name);
    }
    ::closedir(dir);
    errno = err;
    return err == 0;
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
