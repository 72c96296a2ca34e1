// A fault injector for the end-to-end sweep, loaded into the program under
// test with LD_PRELOAD. It counts the program's calls of each kind and can
// make some of them fail, stop the process there, or trace them:
//
//   PCDCONV_INJECT=CASE[,CASE...]   up to 8 cases, each one of
//       KIND:N:ACTION             call N (from 1) of KIND does ACTION
//       KIND@PATTERN:N:ACTION     the same, counting only the calls of KIND
//                                 whose path matches the fnmatch PATTERN
//       >CASE                     CASE, counting only once the case before
//                                 it in the plan has fired (its call N came)
//     ACTION is one of
//       EIO, EROFS, EINVAL, EINTR...  fails with that errno (EROFS+: from N on)
//       short                     reads or writes half of what was asked
//       kill                      the process sends itself SIGKILL there
//       term, quit                the process sends itself SIGTERM or SIGQUIT, then the call goes on
//       hold                      the mark file is made and the process stops
//                                 itself (SIGSTOP); once continued the call goes on
//       mark                      nothing: the case fires, for a ">" case after it
//   PCDCONV_INJECT_COUNT=FILE     at exit, "KIND COUNT" lines into FILE
//   PCDCONV_INJECT_MARK=FILE      created when the first case's fault is
//                                 delivered, or a hold stops the process
//   PCDCONV_INJECT_TRACE=FILE     a line appended for each call that changed
//                                 the file system (below)
//   PCDCONV_INJECT_INOMAP=FILE    lines "REAL ORIG": a stat result of inode
//                                 REAL says ORIG; a line "dev D": every
//                                 stat result says device D
//   PCDCONV_INJECT_CLOCK=fast     every sleep (nanosleep, clock_nanosleep)
//                                 returns at once, and the monotonic clock
//                                 (clock_gettime) stands still but for what
//                                 the sleeps asked for: a wait of minutes
//                                 takes milliseconds, and its tries fall
//                                 at exact times
//
// Kinds: open (open, open64, openat, openat64 and their checked forms),
// read, write (write and pwrite, not to standard error, which carries the
// diagnostics the sweep checks), close, lstat (lstat, lstat64, fstatat and
// statx with AT_SYMLINK_NOFOLLOW), stat (stat, fstat, fstatat, statx, their
// 64-bit names and the __xstat names of an older libc), swap (renameat2
// with RENAME_EXCHANGE), rename (renameat2 otherwise, renameat, rename),
// unlink (unlink, unlinkat), flock, lock
// (fcntl's record locks), sync (fsync, fdatasync, syncfs, sync), chmod
// (chmod, fchmod, fchmodat), chown (chown, lchown, fchown, fchownat),
// dirread (opendir, readdir, readdir64), alloc (malloc, realloc,
// aligned_alloc).
//
// The path a pattern is matched against: the one the call names, a name
// relative to a directory descriptor joined to the path that descriptor was
// opened by; for a call on a descriptor (write, close, sync, fchmod,
// fchown, fstat) the path it was opened by; for a directory read, the path
// its stream or the stream's descriptor was opened by; for a rename, either
// path.
//
// The trace has one line per call, fields separated by spaces, each path
// with its bytes up to the space, '%' and those past '~' written %XX, an
// inode 0 where no file was:
//   open PATH FLAGS INO ISDIR MODE     a successful open that may create or
//                                      truncate (O_CREAT, O_TRUNC); MODE the
//                                      permission bits of what it opened
//   write INO OFFSET LENGTH HEXBYTES PATH  what was written at OFFSET of INO,
//                                      HEXBYTES "-" for none
//   truncate INO LENGTH PATH
//   fsync INO ISDIR PATH               fdatasync likewise
//   syncfs                             syncfs and sync
// A write to standard output or error, and the trace's own, are not traced.
// The stat results the program sees go through the inode map; the trace's
// inode numbers are the real ones.
//   rename FLAGS FROMINO TOINO FROM TO  the inodes at both names before it
//   unlink INO ISDIR PATH
//   chmod INO MODE PATH
//   chown INO UID GID PATH            -1 for one left as it was
// Its own file calls are raw system calls, and of the sizes libc names them
// by: no 64-bit renaming.
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum kind {
    k_open, k_read, k_write, k_close, k_lstat, k_swap, k_rename, k_unlink, k_flock, k_dirread, k_alloc,
    k_sync, k_chmod, k_chown, k_stat, k_lock, k_count
};
static const char* const kind_names[k_count] = {"open", "read", "write", "close", "lstat", "swap",
                                                "rename", "unlink", "flock", "dirread", "alloc",
                                                "sync", "chmod", "chown", "stat", "lock"};

static unsigned long counts[k_count];
static int ready;  // the environment has been read
static int fast_clock;  // PCDCONV_INJECT_CLOCK=fast
static unsigned long long slept_ns;  // what the sleeps asked for, under the fast clock
static int inside; // the injector's own work: nothing it calls is counted
struct fault {
    int kind;
    char pattern[256];  // empty: every call of the kind
    unsigned long at;
    unsigned long seen;  // calls of the kind that match
    int err;     // 0: see the flags below
    int onward;  // from N on
    int is_short;
    int kill;
    int hold;
    int sig;
    int marker;  // "mark": does nothing but fire
    int after;   // ">" before it: counts only once the case before it has fired
    int fired;
};
enum { max_faults = 8 };
static struct fault faults[max_faults];
static int n_faults;
static char mark_path[512];
static char count_path[512];

// The path each descriptor was opened by, and what it opened.
enum { max_fds = 1024, max_path = 512 };
static char fd_path[max_fds][max_path];

// The trace's descriptor, out of the program's way; -1 without a trace.
static int trace_fd = -1;

// The inode map: real inode numbers and the ones stat results say instead.
enum { max_inos = 4096 };
static unsigned long long map_real[max_inos], map_orig[max_inos];
static int n_inos;
static int map_dev;
static unsigned long long dev_said;

extern void* __libc_malloc(size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static void mark(void) {
    if (!mark_path[0]) return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, mark_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) syscall(SYS_close, fd);
}

static int err_named(const char* s) {
    static const struct { const char* name; int err; } errs[] = {
        {"EIO", EIO}, {"EROFS", EROFS}, {"EINVAL", EINVAL}, {"EINTR", EINTR}, {"ENOSPC", ENOSPC},
        {"ENOSYS", ENOSYS}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EXDEV", EXDEV},
        {"ENOLCK", ENOLCK}, {"EBADF", EBADF}, {"ENOTSUP", ENOTSUP}, {"EPERM", EPERM},
        {"ENFILE", ENFILE}, {"EMFILE", EMFILE}, {"ENOENT", ENOENT}};
    for (size_t i = 0; i < sizeof errs / sizeof errs[0]; ++i)
        if (!strcmp(s, errs[i].name)) return errs[i].err;
    return EIO;
}

// One case, KIND[@PATTERN]:N:ACTION, from s up to its end (a comma or the
// string's end); false when it is no case.
static int parse_case(const char* s, size_t len, struct fault* f) {
    char text[320];
    if (len && *s == '>') {
        f->after = 1;
        ++s;
        --len;
    }
    if (len >= sizeof text) return 0;
    memcpy(text, s, len);
    text[len] = 0;
    char* action = strrchr(text, ':');
    if (!action) return 0;
    *action++ = 0;
    char* number = strrchr(text, ':');
    if (!number) return 0;
    *number++ = 0;
    char* end;
    f->at = strtoul(number, &end, 10);
    if (end == number || *end) return 0;
    char* at_sign = strchr(text, '@');
    if (at_sign) {
        *at_sign = 0;
        snprintf(f->pattern, sizeof f->pattern, "%s", at_sign + 1);
    }
    f->kind = -1;
    for (int k = 0; k < k_count; ++k)
        if (!strcmp(text, kind_names[k])) f->kind = k;
    size_t alen = strlen(action);
    if (alen && action[alen - 1] == '+') {
        f->onward = 1;
        action[alen - 1] = 0;
    }
    if (!strcmp(action, "short")) f->is_short = 1;
    else if (!strcmp(action, "kill")) f->kill = 1;
    else if (!strcmp(action, "hold")) f->hold = 1;
    else if (!strcmp(action, "mark")) f->marker = 1;
    else if (!strcmp(action, "term")) f->sig = SIGTERM;
    else if (!strcmp(action, "quit")) f->sig = SIGQUIT;
    else f->err = err_named(action);
    return 1;
}

// The whole of a small file into buf, NUL-ended; its length, or -1.
static long read_small(const char* path, char* buf, size_t size) {
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t len = 0;
    long got;
    while (len + 1 < size && (got = syscall(SYS_read, fd, buf + len, size - 1 - len)) > 0) len += (size_t)got;
    syscall(SYS_close, fd);
    buf[len] = 0;
    return (long)len;
}

static void load_inode_map(const char* path) {
    static char text[256 * 1024];
    if (read_small(path, text, sizeof text) < 0) return;
    for (char* line = text; line && *line;) {
        char* next = strchr(line, '\n');
        if (next) *next++ = 0;
        unsigned long long a, b;
        if (sscanf(line, "dev %llu", &a) == 1) {
            map_dev = 1;
            dev_said = a;
        } else if (sscanf(line, "%llu %llu", &a, &b) == 2 && n_inos < max_inos) {
            map_real[n_inos] = a;
            map_orig[n_inos++] = b;
        }
        line = next;
    }
}

__attribute__((constructor)) static void setup(void) {
    const char* plan = getenv("PCDCONV_INJECT");
    const char* m = getenv("PCDCONV_INJECT_MARK");
    const char* c = getenv("PCDCONV_INJECT_COUNT");
    const char* t = getenv("PCDCONV_INJECT_TRACE");
    const char* map = getenv("PCDCONV_INJECT_INOMAP");
    if (m) snprintf(mark_path, sizeof mark_path, "%s", m);
    if (c) snprintf(count_path, sizeof count_path, "%s", c);
    for (int i = 0; i < max_faults; ++i) faults[i].kind = -1;
    while (plan && *plan && n_faults < max_faults) {
        const char* comma = strchr(plan, ',');
        size_t len = comma ? (size_t)(comma - plan) : strlen(plan);
        // A case that cannot be read keeps its place, doing nothing, as before.
        parse_case(plan, len, &faults[n_faults++]);
        plan = comma ? comma + 1 : NULL;
    }
    if (t) {
        int fd = (int)syscall(SYS_openat, AT_FDCWD, t, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Above the numbers the program's own descriptors take.
            trace_fd = (int)syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 900);
            syscall(SYS_close, fd);
        }
    }
    if (map) load_inode_map(map);
    const char* clock = getenv("PCDCONV_INJECT_CLOCK");
    fast_clock = clock && !strcmp(clock, "fast");
    memset(counts, 0, sizeof counts);  // what the loader and the runtime did before the program is not counted
    ready = 1;
}

__attribute__((destructor)) static void report(void) {
    if (!count_path[0]) return;
    char buf[1024];
    int len = 0;
    for (int k = 0; k < k_count; ++k) len += snprintf(buf + len, sizeof buf - len, "%s %lu\n", kind_names[k], counts[k]);
    int fd = (int)syscall(SYS_openat, AT_FDCWD, count_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, buf, (size_t)len);
        syscall(SYS_close, fd);
    }
}

static int matches(const struct fault* f, const char* path, const char* path2) {
    if (!f->pattern[0]) return 1;
    ++inside;
    int yes = (path && fnmatch(f->pattern, path, 0) == 0) || (path2 && fnmatch(f->pattern, path2, 0) == 0);
    --inside;
    return yes;
}

// What a call of kind k on path (and path2, for a rename) does: 0 go on;
// 1 fail with errno set; 2 short.
static int hit2(enum kind k, const char* path, const char* path2) {
    if (!ready || inside) return 0;
    ++counts[k];
    int decided = 0, verdict = 0;
    for (int i = 0; i < n_faults; ++i) {
        struct fault* f = &faults[i];
        if ((int)k != f->kind || !matches(f, path, path2)) continue;
        if (f->after && (i == 0 || !faults[i - 1].fired)) continue;
        unsigned long n = ++f->seen;
        if (decided || n < f->at || (n > f->at && !f->onward)) continue;
        if (n == f->at && (i == 0 || f->hold)) mark();
        if (n == f->at) f->fired = 1;
        if (f->marker) continue;
        if (f->hold) {
            syscall(SYS_kill, syscall(SYS_getpid), SIGSTOP);
            continue;
        }
        if (f->kill) {
            syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
            for (;;) pause();
        }
        decided = 1;
        if (f->sig) raise(f->sig);
        else if (f->is_short) verdict = 2;
        else {
            errno = f->err;
            verdict = 1;
        }
    }
    return verdict;
}

static int hit(enum kind k, const char* path) { return hit2(k, path, NULL); }

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// The descriptors' paths.

static const char* path_of(int fd) { return fd >= 0 && fd < max_fds && fd_path[fd][0] ? fd_path[fd] : NULL; }

static void remember(int fd, const char* path) {
    if (fd >= 0 && fd < max_fds) snprintf(fd_path[fd], max_path, "%s", path ? path : "");
}

static void forget(int fd) {
    if (fd >= 0 && fd < max_fds) fd_path[fd][0] = 0;
}

// A name relative to directory descriptor dir as a path, in buf.
static const char* joined(int dir, const char* name, char* buf) {
    const char* base = dir == AT_FDCWD || !name || name[0] == '/' ? NULL : path_of(dir);
    if (!base) return name;
    if (!name[0]) return base;  // AT_EMPTY_PATH: the descriptor itself
    snprintf(buf, max_path, "%s/%s", base, name);
    return buf;
}

// The trace.

struct seen_file {
    unsigned long long ino, size;
    int is_dir;
    unsigned mode;  // its permission bits
};

// What is at name relative to dir (or descriptor dir itself, name NULL),
// by a raw statx; an inode of 0 when nothing is.
static struct seen_file file_at(int dir, const char* name) {
    struct statx sx;
    struct seen_file a = {0, 0, 0, 0};
    int flags = AT_SYMLINK_NOFOLLOW | (name ? 0 : AT_EMPTY_PATH);
    if (syscall(SYS_statx, dir, name ? name : "", flags, STATX_TYPE | STATX_INO | STATX_SIZE, &sx) == 0) {
        a.ino = sx.stx_ino;
        a.size = sx.stx_size;
        a.is_dir = S_ISDIR(sx.stx_mode);
        a.mode = sx.stx_mode & 07777;
    }
    return a;
}

struct line {
    char text[4096];
    size_t len;
};

static void flush_line(struct line* l) {
    size_t done = 0;
    while (done < l->len) {
        long got = syscall(SYS_write, trace_fd, l->text + done, l->len - done);
        if (got <= 0) break;
        done += (size_t)got;
    }
    l->len = 0;
}

static void put_char(struct line* l, char c) {
    if (l->len == sizeof l->text) flush_line(l);
    l->text[l->len++] = c;
}

static void put_text(struct line* l, const char* s) {
    while (*s) put_char(l, *s++);
}

static void put_number(struct line* l, unsigned long long v) {
    char digits[24];
    snprintf(digits, sizeof digits, " %llu", v);
    put_text(l, digits);
}

static const char hex_digits[] = "0123456789abcdef";

static void put_path(struct line* l, const char* path) {
    put_char(l, ' ');
    if (!path || !*path) {
        put_text(l, "%00");  // a descriptor whose path is not known
        return;
    }
    for (const unsigned char* p = (const unsigned char*)path; *p; ++p) {
        if (*p <= ' ' || *p == '%' || *p > '~') {
            put_char(l, '%');
            put_char(l, hex_digits[*p >> 4]);
            put_char(l, hex_digits[*p & 15]);
        } else {
            put_char(l, (char)*p);
        }
    }
}

static void put_hex(struct line* l, const void* data, size_t n) {
    put_char(l, ' ');
    if (n == 0) put_char(l, '-');
    for (const unsigned char* p = data; n-- > 0; ++p) {
        put_char(l, hex_digits[*p >> 4]);
        put_char(l, hex_digits[*p & 15]);
    }
}

static void end_line(struct line* l) {
    put_char(l, '\n');
    flush_line(l);
}

static int tracing(void) { return trace_fd >= 0 && ready; }

static void trace_open(int fd, const char* path, int flags) {
    if (!tracing() || fd < 0 || !(flags & (O_CREAT | O_TRUNC))) return;
    struct seen_file a = file_at(fd, NULL);
    struct line l = {.len = 0};
    put_text(&l, "open");
    put_path(&l, path);
    put_number(&l, (unsigned long long)(unsigned)flags);
    put_number(&l, a.ino);
    put_number(&l, (unsigned long long)a.is_dir);
    put_number(&l, a.mode);
    end_line(&l);
}

// Takes what a write is to need for its trace line: where it will write.
static long long write_offset(int fd) {
    if (!tracing() || fd <= 2 || fd == trace_fd) return -1;
    long fl = syscall(SYS_fcntl, fd, F_GETFL);
    if (fl >= 0 && (fl & O_APPEND)) return (long long)file_at(fd, NULL).size;
    return (long long)syscall(SYS_lseek, fd, 0L, SEEK_CUR);
}

static void trace_write(int fd, long long offset, const void* buf, long got) {
    if (offset < 0 || got <= 0) return;
    struct line l = {.len = 0};
    put_text(&l, "write");
    put_number(&l, file_at(fd, NULL).ino);
    put_number(&l, (unsigned long long)offset);
    put_number(&l, (unsigned long long)got);
    put_hex(&l, buf, (size_t)got);
    put_path(&l, path_of(fd));
    end_line(&l);
}

static void trace_fd_call(const char* what, int fd, long long extra, int with_extra) {
    if (!tracing()) return;
    struct seen_file a = file_at(fd, NULL);
    struct line l = {.len = 0};
    put_text(&l, what);
    put_number(&l, a.ino);
    put_number(&l, with_extra ? (unsigned long long)extra : (unsigned long long)a.is_dir);
    put_path(&l, path_of(fd));
    end_line(&l);
}

static void trace_plain(const char* what) {
    if (!tracing()) return;
    struct line l = {.len = 0};
    put_text(&l, what);
    end_line(&l);
}

static void trace_rename(unsigned flags, struct seen_file from, struct seen_file to, const char* from_path,
                         const char* to_path) {
    struct line l = {.len = 0};
    put_text(&l, "rename");
    put_number(&l, flags);
    put_number(&l, from.ino);
    put_number(&l, to.ino);
    put_path(&l, from_path);
    put_path(&l, to_path);
    end_line(&l);
}

static void trace_unlink(struct seen_file a, const char* path) {
    struct line l = {.len = 0};
    put_text(&l, "unlink");
    put_number(&l, a.ino);
    put_number(&l, (unsigned long long)a.is_dir);
    put_path(&l, path);
    end_line(&l);
}

static void trace_chmod(unsigned long long ino, unsigned mode, const char* path) {
    if (!tracing()) return;
    struct line l = {.len = 0};
    put_text(&l, "chmod");
    put_number(&l, ino);
    put_number(&l, mode);
    put_path(&l, path);
    end_line(&l);
}

// An owner or group of -1, left as it was, is written -1.
static void put_id(struct line* l, unsigned id) {
    if (id == (unsigned)-1) put_text(l, " -1");
    else put_number(l, id);
}

static void trace_chown(unsigned long long ino, uid_t uid, gid_t gid, const char* path) {
    if (!tracing()) return;
    struct line l = {.len = 0};
    put_text(&l, "chown");
    put_number(&l, ino);
    put_id(&l, uid);
    put_id(&l, gid);
    put_path(&l, path);
    end_line(&l);
}

// The inode map.

static unsigned long long mapped_ino(unsigned long long ino) {
    for (int i = 0; i < n_inos; ++i)
        if (map_real[i] == ino) return map_orig[i];
    return ino;
}

static int mapped(int got, struct stat* st) {
    if (got == 0 && st) {
        st->st_ino = mapped_ino(st->st_ino);
        if (map_dev) st->st_dev = dev_said;
    }
    return got;
}

static int mapped64(int got, struct stat64* st) {
    if (got == 0 && st) {
        st->st_ino = mapped_ino(st->st_ino);
        if (map_dev) st->st_dev = dev_said;
    }
    return got;
}

// Opening.

static int open_mode(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0; }

static int opened_at(int dir, const char* name, int flags, int mode) {
    char buf[max_path];
    const char* path = joined(dir, name, buf);
    if (hit(k_open, path)) return -1;
    int fd = (int)syscall(SYS_openat, dir, name, flags, mode);
    if (fd >= 0) {
        remember(fd, path);
        trace_open(fd, path, flags);
    }
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = open_mode(flags, ap);
    va_end(ap);
    return opened_at(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = open_mode(flags, ap);
    va_end(ap);
    return opened_at(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = open_mode(flags, ap);
    va_end(ap);
    return opened_at(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = open_mode(flags, ap);
    va_end(ap);
    return opened_at(dir, path, flags | O_LARGEFILE, mode);
}

// The forms a fortified build calls where the flags are not known when it is compiled.
int __open_2(const char* path, int flags) { return opened_at(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return opened_at(AT_FDCWD, path, flags | O_LARGEFILE, 0); }
int __openat_2(int dir, const char* path, int flags) { return opened_at(dir, path, flags, 0); }
int __openat64_2(int dir, const char* path, int flags) { return opened_at(dir, path, flags | O_LARGEFILE, 0); }

int dup(int fd) {
    int got = NEXT(dup)(fd);
    if (got >= 0) remember(got, path_of(fd));
    return got;
}

int dup2(int fd, int to) {
    int got = NEXT(dup2)(fd, to);
    if (got >= 0 && fd != to) remember(got, path_of(fd));
    return got;
}

int dup3(int fd, int to, int flags) {
    int got = NEXT(dup3)(fd, to, flags);
    if (got >= 0) remember(got, path_of(fd));
    return got;
}

ssize_t read(int fd, void* buf, size_t n) {
    int h = hit(k_read, path_of(fd));
    if (h == 1) return -1;
    if (h == 2 && n > 1) n /= 2;
    return syscall(SYS_read, fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
    if (fd != 2) {
        int h = hit(k_write, path_of(fd));
        if (h == 1) return -1;
        if (h == 2 && n > 1) n /= 2;
    }
    long long offset = write_offset(fd);
    long got = syscall(SYS_write, fd, buf, n);
    trace_write(fd, offset, buf, got);
    return got;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    int h = hit(k_write, path_of(fd));
    if (h == 1) return -1;
    if (h == 2 && n > 1) n /= 2;
    long got = NEXT(pwrite)(fd, buf, n, offset);
    if (tracing() && fd > 2 && fd != trace_fd) trace_write(fd, offset, buf, got);
    return got;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    int h = hit(k_write, path_of(fd));
    if (h == 1) return -1;
    if (h == 2 && n > 1) n /= 2;
    long got = NEXT(pwrite64)(fd, buf, n, offset);
    if (tracing() && fd > 2 && fd != trace_fd) trace_write(fd, offset, buf, got);
    return got;
}

int close(int fd) {
    int h = hit(k_close, path_of(fd));
    forget(fd);
    if (h) {
        syscall(SYS_close, fd);  // as Linux does: the descriptor is gone all the same
        return -1;
    }
    return (int)syscall(SYS_close, fd);
}

static int truncated(int fd, long long length, int got) {
    if (got == 0) trace_fd_call("truncate", fd, length, 1);
    return got;
}

int ftruncate(int fd, off_t length) { return truncated(fd, length, NEXT(ftruncate)(fd, length)); }

int ftruncate64(int fd, off64_t length) { return truncated(fd, length, NEXT(ftruncate64)(fd, length)); }

static void trace_truncate(const char* path, long long length) {
    if (!tracing()) return;
    struct line l = {.len = 0};
    put_text(&l, "truncate");
    put_number(&l, file_at(AT_FDCWD, path).ino);
    put_number(&l, (unsigned long long)length);
    put_path(&l, path);
    end_line(&l);
}

int truncate(const char* path, off_t length) {
    int got = NEXT(truncate)(path, length);
    if (got == 0) trace_truncate(path, length);
    return got;
}

int truncate64(const char* path, off64_t length) {
    int got = NEXT(truncate64)(path, length);
    if (got == 0) trace_truncate(path, length);
    return got;
}

// Syncing.

static int synced(const char* what, int fd, int got) {
    if (got == 0) trace_fd_call(what, fd, 0, 0);
    return got;
}

int fsync(int fd) {
    if (hit(k_sync, path_of(fd))) return -1;
    return synced("fsync", fd, (int)syscall(SYS_fsync, fd));
}

int fdatasync(int fd) {
    if (hit(k_sync, path_of(fd))) return -1;
    return synced("fdatasync", fd, (int)syscall(SYS_fdatasync, fd));
}

int syncfs(int fd) {
    if (hit(k_sync, path_of(fd))) return -1;
    int got = (int)syscall(SYS_syncfs, fd);
    if (got == 0) trace_plain("syncfs");
    return got;
}

void sync(void) {
    if (hit(k_sync, NULL)) return;
    syscall(SYS_sync);
    trace_plain("syncfs");
}

// Stat, with the inode map.

int lstat64(const char* path, struct stat64* st) {
    if (hit(k_lstat, path)) return -1;
    return mapped64(NEXT(lstat64)(path, st), st);
}

int lstat(const char* path, struct stat* st) {
    if (hit(k_lstat, path)) return -1;
    return mapped(NEXT(lstat)(path, st), st);
}

int stat64(const char* path, struct stat64* st) {
    if (hit(k_stat, path)) return -1;
    return mapped64(NEXT(stat64)(path, st), st);
}

int stat(const char* path, struct stat* st) {
    if (hit(k_stat, path)) return -1;
    return mapped(NEXT(stat)(path, st), st);
}

int fstat64(int fd, struct stat64* st) {
    if (hit(k_stat, path_of(fd))) return -1;
    return mapped64(NEXT(fstat64)(fd, st), st);
}

int fstat(int fd, struct stat* st) {
    if (hit(k_stat, path_of(fd))) return -1;
    return mapped(NEXT(fstat)(fd, st), st);
}

// The names a program built against a libc before 2.33 calls the stat functions by.
int __xstat(int ver, const char* path, struct stat* st) {
    if (hit(k_stat, path)) return -1;
    return mapped(NEXT(__xstat)(ver, path, st), st);
}

int __xstat64(int ver, const char* path, struct stat64* st) {
    if (hit(k_stat, path)) return -1;
    return mapped64(NEXT(__xstat64)(ver, path, st), st);
}

int __lxstat(int ver, const char* path, struct stat* st) {
    if (hit(k_lstat, path)) return -1;
    return mapped(NEXT(__lxstat)(ver, path, st), st);
}

int __lxstat64(int ver, const char* path, struct stat64* st) {
    if (hit(k_lstat, path)) return -1;
    return mapped64(NEXT(__lxstat64)(ver, path, st), st);
}

int __fxstat(int ver, int fd, struct stat* st) {
    if (hit(k_stat, path_of(fd))) return -1;
    return mapped(NEXT(__fxstat)(ver, fd, st), st);
}

int __fxstat64(int ver, int fd, struct stat64* st) {
    if (hit(k_stat, path_of(fd))) return -1;
    return mapped64(NEXT(__fxstat64)(ver, fd, st), st);
}

static enum kind stat_kind(int flags) { return flags & AT_SYMLINK_NOFOLLOW ? k_lstat : k_stat; }

int fstatat64(int dir, const char* name, struct stat64* st, int flags) {
    char buf[max_path];
    if (hit(stat_kind(flags), joined(dir, name, buf))) return -1;
    return mapped64(NEXT(fstatat64)(dir, name, st, flags), st);
}

int fstatat(int dir, const char* name, struct stat* st, int flags) {
    char buf[max_path];
    if (hit(stat_kind(flags), joined(dir, name, buf))) return -1;
    return mapped(NEXT(fstatat)(dir, name, st, flags), st);
}

int __fxstatat(int ver, int dir, const char* name, struct stat* st, int flags) {
    char buf[max_path];
    if (hit(stat_kind(flags), joined(dir, name, buf))) return -1;
    return mapped(NEXT(__fxstatat)(ver, dir, name, st, flags), st);
}

int __fxstatat64(int ver, int dir, const char* name, struct stat64* st, int flags) {
    char buf[max_path];
    if (hit(stat_kind(flags), joined(dir, name, buf))) return -1;
    return mapped64(NEXT(__fxstatat64)(ver, dir, name, st, flags), st);
}

int statx(int dir, const char* name, int flags, unsigned mask, struct statx* sx) {
    char buf[max_path];
    if (hit(stat_kind(flags), joined(dir, name, buf))) return -1;
    int got = NEXT(statx)(dir, name, flags, mask, sx);
    if (got == 0) {
        sx->stx_ino = mapped_ino(sx->stx_ino);
        if (map_dev) {
            sx->stx_dev_major = major(dev_said);
            sx->stx_dev_minor = minor(dev_said);
        }
    }
    return got;
}

// Mode and owner.

int fchmod(int fd, mode_t mode) {
    if (hit(k_chmod, path_of(fd))) return -1;
    int got = (int)syscall(SYS_fchmod, fd, mode);
    if (got == 0) trace_chmod(file_at(fd, NULL).ino, mode, path_of(fd));
    return got;
}

int fchmodat(int dir, const char* name, mode_t mode, int flags) {
    char buf[max_path];
    const char* path = joined(dir, name, buf);
    if (hit(k_chmod, path)) return -1;
    int got = NEXT(fchmodat)(dir, name, mode, flags);
    if (got == 0 && tracing()) trace_chmod(file_at(dir, name).ino, mode, path);
    return got;
}

int chmod(const char* path, mode_t mode) { return fchmodat(AT_FDCWD, path, mode, 0); }

int fchown(int fd, uid_t uid, gid_t gid) {
    if (hit(k_chown, path_of(fd))) return -1;
    int got = (int)syscall(SYS_fchown, fd, uid, gid);
    if (got == 0 && tracing()) trace_chown(file_at(fd, NULL).ino, uid, gid, path_of(fd));
    return got;
}

int fchownat(int dir, const char* name, uid_t uid, gid_t gid, int flags) {
    char buf[max_path];
    const char* path = joined(dir, name, buf);
    if (hit(k_chown, path)) return -1;
    int got = (int)syscall(SYS_fchownat, dir, name, uid, gid, flags);
    if (got == 0 && tracing()) trace_chown(file_at(dir, name).ino, uid, gid, path);
    return got;
}

int chown(const char* path, uid_t uid, gid_t gid) { return fchownat(AT_FDCWD, path, uid, gid, 0); }

int lchown(const char* path, uid_t uid, gid_t gid) {
    return fchownat(AT_FDCWD, path, uid, gid, AT_SYMLINK_NOFOLLOW);
}

// Names.

static int renamed_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    char fbuf[max_path], tbuf[max_path];
    const char* from_path = joined(from_dir, from, fbuf);
    const char* to_path = joined(to_dir, to, tbuf);
    if (hit2(flags & RENAME_EXCHANGE ? k_swap : k_rename, from_path, to_path)) return -1;
    struct seen_file was_from = {0, 0, 0, 0}, was_to = {0, 0, 0, 0};
    if (tracing()) {
        was_from = file_at(from_dir, from);
        was_to = file_at(to_dir, to);
    }
    int got = (int)syscall(SYS_renameat2, from_dir, from, to_dir, to, flags);
    if (got == 0 && tracing()) trace_rename(flags, was_from, was_to, from_path, to_path);
    return got;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    return renamed_at(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return renamed_at(from_dir, from, to_dir, to, 0);
}

int rename(const char* from, const char* to) { return renamed_at(AT_FDCWD, from, AT_FDCWD, to, 0); }

int unlinkat(int dir, const char* name, int flags) {
    char buf[max_path];
    const char* path = joined(dir, name, buf);
    if (hit(k_unlink, path)) return -1;
    struct seen_file was = {0, 0, 0, 0};
    if (tracing()) was = file_at(dir, name);
    int got = (int)syscall(SYS_unlinkat, dir, name, flags);
    if (got == 0 && tracing()) trace_unlink(was, path);
    return got;
}

int unlink(const char* path) { return unlinkat(AT_FDCWD, path, 0); }

// Locks.

int flock(int fd, int op) {
    if (hit(k_flock, path_of(fd))) return -1;
    return (int)syscall(SYS_flock, fd, op);
}

static int is_lock(int cmd) {
    return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW;
}

static int fcntl_with(int (*next)(int, int, ...), int fd, int cmd, void* arg) {
    if (is_lock(cmd) && hit(k_lock, path_of(fd))) return -1;
    int got = next(fd, cmd, arg);
    if (got >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) remember(got, path_of(fd));
    return got;
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return fcntl_with(NEXT(fcntl), fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return fcntl_with(NEXT(fcntl64), fd, cmd, arg);
}

// A stream's descriptor is remembered by the path opendir was given; one
// that fdopendir made has the path its descriptor was opened by.
DIR* opendir(const char* path) {
    if (hit(k_dirread, path)) return NULL;
    DIR* d = NEXT(opendir)(path);
    if (d) remember(dirfd(d), path);
    return d;
}

struct dirent* readdir(DIR* d) {
    if (hit(k_dirread, path_of(dirfd(d)))) return NULL;
    return NEXT(readdir)(d);
}

struct dirent64* readdir64(DIR* d) {
    if (hit(k_dirread, path_of(dirfd(d)))) return NULL;
    return NEXT(readdir64)(d);
}

void* malloc(size_t n) {
    if (hit(k_alloc, NULL)) return NULL;
    return __libc_malloc(n);
}

void* realloc(void* p, size_t n) {
    if (hit(k_alloc, NULL)) return NULL;
    return __libc_realloc(p, n);
}

void* aligned_alloc(size_t align, size_t n) {
    if (hit(k_alloc, NULL)) return NULL;
    return __libc_memalign(align, n);
}

// The fast clock: sleeps that take no time, and a monotonic clock that
// counts them as if they had.

static int slept(const struct timespec* req) {
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L || req->tv_sec < 0) {
        errno = EINVAL;
        return -1;
    }
    slept_ns += (unsigned long long)req->tv_sec * 1000000000ULL + (unsigned long long)req->tv_nsec;
    return 0;
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    if (!fast_clock) return NEXT(nanosleep)(req, rem);
    return slept(req);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
    if (!fast_clock || (flags & TIMER_ABSTIME)) return NEXT(clock_nanosleep)(clock, flags, req, rem);
    return slept(req) ? errno : 0;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
    static struct timespec first;  // the first reading, where the fast clock stands
    static int read_once;
    int got = NEXT(clock_gettime)(clock, ts);
    if (got == 0 && fast_clock && (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_BOOTTIME)) {
        if (!read_once) {
            first = *ts;
            read_once = 1;
        }
        unsigned long long ns = (unsigned long long)first.tv_nsec + slept_ns % 1000000000ULL;
        ts->tv_sec = first.tv_sec + (time_t)(slept_ns / 1000000000ULL + ns / 1000000000ULL);
        ts->tv_nsec = (long)(ns % 1000000000ULL);
    }
    return got;
}
