#include "os.h"

#include <cerrno>
#include <cstring>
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

#include "os_calls.h"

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

// A call that may wait (an open, a read, a write) is not started after an
// interrupt: it fails with EINTR at once.
bool stop_for_interrupt() {
    if (!interrupted()) return false;
    errno = EINTR;
    return true;
}

int open_with(const char* path, int flags) {
    if (stop_for_interrupt()) return -1;
    return retry([&] { return ::open(path, flags | binary_flag, new_file_mode); });
}

}  // namespace

int open_read(const char* path) { return open_with(path, O_RDONLY); }


long read_some(int fd, void* buf, std::size_t n) {
    if (stop_for_interrupt()) return -1;
#ifdef _WIN32
    return retry([&] { return ::_read(fd, buf, unsigned(n)); });
#else
    return retry([&] { return ::read(fd, buf, n); });
#endif
}

bool write_all(int fd, const void* buf, std::size_t n) {
    auto p = static_cast<const char*>(buf);
    while (n > 0) {
        if (stop_for_interrupt()) return false;
#ifdef _WIN32
        const long put = retry([&] { return ::_write(fd, p, unsigned(n)); });
#else
        const long put = retry([&] { return ::write(fd, p, n); });
#endif
        if (put < 0) return false;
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

// Windows names a file in a directory by the joined path.
std::string in_dir(const dir_ref& d, const char* name) { return d.path + dir_sep + name; }

bool fill_id(const std::string& path, file_id& id) {
    id = {};
    struct _stat64 st;
    if (::_stat64(path.c_str(), &st) != 0) return false;
    id.kind = (st.st_mode & _S_IFMT) == _S_IFREG   ? file_id::type::regular
              : (st.st_mode & _S_IFMT) == _S_IFDIR ? file_id::type::directory
                                                   : file_id::type::other;
    id.size = (unsigned long long)st.st_size;
    id.links = 1;
    DWORD a = GetFileAttributesA(path.c_str());
    id.read_only = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
    return true;
}

int open_regular(const std::string& path, int flags, file_id& id) {
    int fd = open_with(path.c_str(), flags);
    if (fd < 0) return -1;
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd);
        errno = not_regular;
        return -1;
    }
    fill_id(path, id);
    return fd;
}
}  // namespace

bool open_dir(const char* path, dir_ref& d) {
    d.path = path;
    d.fd = -1;
    DWORD a = GetFileAttributesA(path);
    d.err = a == INVALID_FILE_ATTRIBUTES ? ENOENT : (a & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
    errno = d.err;
    return d.err == 0;
}

bool identify_at(const dir_ref& d, const char* name, file_id& id) { return fill_id(in_dir(d, name), id); }

bool identify_fd(int fd, file_id& id) {
    id = {};
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0) return false;
    id.kind = (st.st_mode & _S_IFMT) == _S_IFREG ? file_id::type::regular : file_id::type::other;
    id.size = (unsigned long long)st.st_size;
    id.links = 1;
    return true;
}

int create_at(const dir_ref& d, const char* name) {
    return open_with(in_dir(d, name).c_str(), O_WRONLY | O_CREAT | O_EXCL);
}

int append_at(const dir_ref& d, const char* name, file_id& id) {
    return open_regular(in_dir(d, name), O_WRONLY | O_APPEND, id);
}

int read_at(const dir_ref& d, const char* name, file_id& id) { return open_regular(in_dir(d, name), O_RDONLY, id); }

bool rename_at(const dir_ref& d, const char* from, const char* to) {
    // Written through: the move is on disk when it returns, as a directory
    // sync makes it elsewhere.
    if (MoveFileExA(in_dir(d, from).c_str(), in_dir(d, to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    set_errno_from_windows();
    return false;
}

bool swap_at(const dir_ref&, const char*, const char*) {
    errno = ENOTSUP;
    return false;
}

bool remove_at(const dir_ref& d, const char* name) {
    const std::string path = in_dir(d, name);
    return retry([&] { return ::_unlink(path.c_str()); }) == 0;
}

void set_read_only_at(const dir_ref& d, const char* name, bool read_only) {
    const std::string path = in_dir(d, name);
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    DWORD want = read_only ? a | FILE_ATTRIBUTE_READONLY : a & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (want != a) SetFileAttributesA(path.c_str(), want);
}

bool give_mode(int, const file_id&) { return true; }

bool sync_fd(int fd) { return ::_commit(fd) == 0; }

dir_sync sync_dir(const dir_ref&) { return dir_sync::done; }

unsigned long long user_id() { return 0; }
#else
namespace {
// A directory that could not be opened fails every call in it, as a path
// through it would.
bool usable(const dir_ref& d) {
    if (d.fd >= 0) return true;
    errno = d.err ? d.err : EBADF;
    return false;
}

void fill_id(const struct stat& st, file_id& id) {
    const auto t = st.st_mode & S_IFMT;
    id.kind = t == S_IFREG   ? file_id::type::regular
              : t == S_IFDIR ? file_id::type::directory
              : t == S_IFLNK ? file_id::type::link
                             : file_id::type::other;
    id.ino = (unsigned long long)st.st_ino;
    id.size = (unsigned long long)st.st_size;
    id.uid = (unsigned long long)st.st_uid;
    id.gid = (unsigned long long)st.st_gid;
    id.links = (unsigned long long)st.st_nlink;
    id.mode = unsigned(st.st_mode & 07777);
    id.read_only = false;
}

mode_t the_umask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}
}  // namespace

int open_regular_at(const dir_ref& d, const char* name, int flags, file_id& id, int mode) {
    if (!usable(d) || stop_for_interrupt()) return -1;
    const int fd = retry([&] { return ::openat(d.fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode); });
    if (fd < 0) return -1;
    struct stat st;
    const bool seen = ::fstat(fd, &st) == 0;
    if (!seen || !S_ISREG(st.st_mode)) {
        if (seen) errno = not_regular;
        const keep_errno why;
        ::close(fd);
        return -1;
    }
    fill_id(st, id);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a regular file never blocks: only for a clear state
    return fd;
}

bool open_dir(const char* path, dir_ref& d) {
    d.path = path;
    d.err = 0;
    d.fd = open_with(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd < 0) d.err = errno;
    return d.fd >= 0;
}

bool identify_at(const dir_ref& d, const char* name, file_id& id) {
    id = {};
    if (!usable(d)) return false;
    struct stat st;
    if (::fstatat(d.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    fill_id(st, id);
    return true;
}

bool identify_fd(int fd, file_id& id) {
    id = {};
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    fill_id(st, id);
    return true;
}

int create_at(const dir_ref& d, const char* name) {
    if (!usable(d) || stop_for_interrupt()) return -1;
    return retry([&] { return ::openat(d.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
}

int append_at(const dir_ref& d, const char* name, file_id& id) {
    return open_regular_at(d, name, O_WRONLY | O_APPEND, id);
}

int read_at(const dir_ref& d, const char* name, file_id& id) { return open_regular_at(d, name, O_RDONLY, id); }

bool rename_at(const dir_ref& d, const char* from, const char* to) {
    if (!usable(d)) return false;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (retry([&] { return ::renameat2(d.fd, from, d.fd, to, RENAME_NOREPLACE); }) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    return retry([&] { return ::renameat(d.fd, from, d.fd, to); }) == 0;
}

bool swap_at(const dir_ref& d, const char* a, const char* b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (!usable(d)) return false;
    if (retry([&] { return ::renameat2(d.fd, a, d.fd, b, RENAME_EXCHANGE); }) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) errno = ENOTSUP;
    return false;
#else
    (void)d;
    (void)a;
    (void)b;
    errno = ENOTSUP;
    return false;
#endif
}

bool remove_at(const dir_ref& d, const char* name) {
    if (!usable(d)) return false;
    return retry([&] { return ::unlinkat(d.fd, name, 0); }) == 0;
}

void set_read_only_at(const dir_ref&, const char*, bool) {}  // a read-only file is renamed over and removed like any other

bool give_mode(int fd, const file_id& earlier) {
    mode_t mode = 0666 & ~the_umask();
    if (earlier.kind == file_id::type::regular && earlier.uid == user_id()) {
        // The group first: a change of group can clear the set-ID bits. A
        // group the runner is not in stays the runner's own.
        if (::fchown(fd, uid_t(-1), gid_t(earlier.gid)) != 0) {
        }
        mode = mode_t(earlier.mode & 0777);
    }
    if (::fchmod(fd, mode) == 0) return true;
    return errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;  // a file system that keeps no modes
}

bool sync_fd(int fd) { return ::fsync(fd) == 0; }  // never retried: after a failure the data may be gone

dir_sync sync_dir(const dir_ref& d) {
    if (!usable(d)) return dir_sync::failed;
    if (::fsync(d.fd) == 0) return dir_sync::done;
    return errno == EINVAL || errno == EBADF || errno == ENOTSUP || errno == EOPNOTSUPP ? dir_sync::unsupported
                                                                                         : dir_sync::failed;
}

unsigned long long user_id() { return (unsigned long long)::geteuid(); }
#endif

const char* error_text(int err) {
    if (err == not_regular) return "not a regular file";
    if (err == replaced) return "was replaced by another file during the run";
    return std::strerror(err);
}

bool remove_file(const char* path) {
#ifdef _WIN32
    return retry([&] { return ::_unlink(path); }) == 0;
#else
    return retry([&] { return ::unlink(path); }) == 0;
#endif
}

namespace {

DIR* open_dir_stream(const char* path) {
    return retry([&] { return ::opendir(path); });
}

// The next entry of d, or null at its end (errno 0) or on a failure (errno
// set). readdir() ends the directory and fails alike, with NULL; only errno,
// cleared before each call, tells them apart. A failure is no end: on a
// 32-bit system without large-file support it is EOVERFLOW as soon as the
// file system hands out a 64-bit inode number or offset.
dirent* next_entry(DIR* d) {
    return retry([&] {
        errno = 0;
        return ::readdir(d);
    });
}

// Puts into found the names of the open stream d that pick accepts, and
// closes d; false with errno set when d cannot be read to its end.
template <class Pick>
bool collect_names(DIR* d, Pick pick, std::vector<std::string>& found) {
    found.clear();
    if (!d) return false;
    while (dirent* e = next_entry(d))
        if (pick(e->d_name)) found.emplace_back(e->d_name);
    const keep_errno read;  // 0 at the end of the directory, else why it could not be read to it
    ::closedir(d);
    return read.err == 0;
}

}  // namespace

bool names_ignoring_case(const char* name, std::vector<std::string>& found) {
    return collect_names(open_dir_stream("."), [name](const char* n) { return equal_ignoring_case(n, name); }, found);
}

bool names_in(const dir_ref& d, bool (*pick)(const char* name), std::vector<std::string>& found) {
#ifdef _WIN32
    return collect_names(open_dir_stream(d.path.c_str()), pick, found);
#else
    found.clear();
    if (!usable(d)) return false;
    // A descriptor of its own: the stream reads from the start and closes it.
    const int fd = retry([&] { return ::openat(d.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return false;
    DIR* s = ::fdopendir(fd);
    if (!s) {
        const keep_errno why;
        ::close(fd);
        return false;
    }
    return collect_names(s, pick, found);
#endif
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
