// A fault injector for the end-to-end sweep, loaded into the program under
// test with LD_PRELOAD. It counts the program's calls of each kind and can
// make one of them fail:
//
//   PCDCONV_INJECT=KIND:N:ACTION[,KIND:N:ACTION]
//                                 call N (from 1) of KIND does ACTION:
//       EIO, EROFS, EINVAL, EINTR...  fails with that errno (EROFS+: from N on)
//       short                     reads or writes half of what was asked
//       kill                      the process sends itself SIGKILL there
//       term, quit                the process sends itself SIGTERM or SIGQUIT, then the call goes on
//   PCDCONV_INJECT_COUNT=FILE     at exit, "KIND COUNT" lines into FILE
//   PCDCONV_INJECT_MARK=FILE      created when the first fault is delivered
//
// Kinds: open (open, open64), read, write (not to standard error, which
// carries the diagnostics the sweep checks), close, lstat, swap (renameat2
// with RENAME_EXCHANGE), rename (renameat2 otherwise, rename), unlink,
// flock, dirread (opendir, readdir, readdir64), alloc (malloc, realloc,
// aligned_alloc).
// Its own file calls are of the sizes libc names them by: no 64-bit renaming.
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum kind { k_open, k_read, k_write, k_close, k_lstat, k_swap, k_rename, k_unlink, k_flock, k_dirread, k_alloc, k_count };
static const char* const kind_names[k_count] = {"open", "read", "write", "close", "lstat", "swap",
                                                "rename", "unlink", "flock", "dirread", "alloc"};

static unsigned long counts[k_count];
static int ready;             // the environment has been read
struct fault {
    int kind;
    unsigned long at;
    int err;     // 0: see the flags below
    int onward;  // from N on
    int is_short;
    int kill;
    int sig;
};
static struct fault faults[2] = {{.kind = -1}, {.kind = -1}};
static char mark_path[512];
static char count_path[512];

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
        {"ENOSYS", ENOSYS}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EXDEV", EXDEV}};
    for (size_t i = 0; i < sizeof errs / sizeof errs[0]; ++i)
        if (!strcmp(s, errs[i].name)) return errs[i].err;
    return EIO;
}

__attribute__((constructor)) static void setup(void) {
    const char* plan = getenv("PCDCONV_INJECT");
    const char* m = getenv("PCDCONV_INJECT_MARK");
    const char* c = getenv("PCDCONV_INJECT_COUNT");
    if (m) snprintf(mark_path, sizeof mark_path, "%s", m);
    if (c) snprintf(count_path, sizeof count_path, "%s", c);
    for (int i = 0; plan && i < 2; ++i) {
        char name[32], action[32];
        unsigned long n;
        struct fault* f = &faults[i];
        if (sscanf(plan, "%31[a-z]:%lu:%31[A-Za-z+]", name, &n, action) == 3) {
            for (int k = 0; k < k_count; ++k)
                if (!strcmp(name, kind_names[k])) f->kind = k;
            f->at = n;
            size_t len = strlen(action);
            if (len && action[len - 1] == '+') {
                f->onward = 1;
                action[len - 1] = 0;
            }
            if (!strcmp(action, "short")) f->is_short = 1;
            else if (!strcmp(action, "kill")) f->kill = 1;
            else if (!strcmp(action, "term")) f->sig = SIGTERM;
            else if (!strcmp(action, "quit")) f->sig = SIGQUIT;
            else f->err = err_named(action);
        }
        plan = strchr(plan, ',');
        if (plan) ++plan;
    }
    memset(counts, 0, sizeof counts);  // what the loader and the runtime did before the program is not counted
    ready = 1;
}

__attribute__((destructor)) static void report(void) {
    if (!count_path[0]) return;
    char buf[512];
    int len = 0;
    for (int k = 0; k < k_count; ++k) len += snprintf(buf + len, sizeof buf - len, "%s %lu\n", kind_names[k], counts[k]);
    int fd = (int)syscall(SYS_openat, AT_FDCWD, count_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, buf, (size_t)len);
        syscall(SYS_close, fd);
    }
}

// What call number n of kind k does: 0 go on; 1 fail with errno set; 2 short.
static int hit(enum kind k) {
    if (!ready) return 0;
    unsigned long n = ++counts[k];
    for (int i = 0; i < 2; ++i) {
        const struct fault* f = &faults[i];
        if ((int)k != f->kind || n < f->at || (n > f->at && !f->onward)) continue;
        if (n == f->at && i == 0) mark();
        if (f->kill) {
            syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
            for (;;) pause();
        }
        if (f->sig) {
            raise(f->sig);
            return 0;
        }
        if (f->is_short) return 2;
        errno = f->err;
        return 1;
    }
    return 0;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int open_mode(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0; }

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = open_mode(flags, ap);
    va_end(ap);
    if (hit(k_open)) return -1;
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int mode = open_mode(flags, ap);
    va_end(ap);
    if (hit(k_open)) return -1;
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

ssize_t read(int fd, void* buf, size_t n) {
    int h = hit(k_read);
    if (h == 1) return -1;
    if (h == 2 && n > 1) n /= 2;
    return syscall(SYS_read, fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
    if (fd != 2) {
        int h = hit(k_write);
        if (h == 1) return -1;
        if (h == 2 && n > 1) n /= 2;
    }
    return syscall(SYS_write, fd, buf, n);
}

int close(int fd) {
    if (hit(k_close)) {
        syscall(SYS_close, fd);  // as Linux does: the descriptor is gone all the same
        return -1;
    }
    return (int)syscall(SYS_close, fd);
}

int lstat64(const char* path, struct stat64* st) {
    if (hit(k_lstat)) return -1;
    return NEXT(lstat64)(path, st);
}

int lstat(const char* path, struct stat* st) {
    if (hit(k_lstat)) return -1;
    return NEXT(lstat)(path, st);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (hit(flags & RENAME_EXCHANGE ? k_swap : k_rename)) return -1;
    return (int)syscall(SYS_renameat2, from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to) {
    if (hit(k_rename)) return -1;
    return NEXT(rename)(from, to);
}

int unlink(const char* path) {
    if (hit(k_unlink)) return -1;
    return (int)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}

int flock(int fd, int op) {
    if (hit(k_flock)) return -1;
    return (int)syscall(SYS_flock, fd, op);
}

DIR* opendir(const char* path) {
    if (hit(k_dirread)) return NULL;
    return NEXT(opendir)(path);
}

struct dirent* readdir(DIR* d) {
    if (hit(k_dirread)) return NULL;
    return NEXT(readdir)(d);
}

struct dirent64* readdir64(DIR* d) {
    if (hit(k_dirread)) return NULL;
    return NEXT(readdir64)(d);
}

void* malloc(size_t n) {
    if (hit(k_alloc)) return NULL;
    return __libc_malloc(n);
}

void* realloc(void* p, size_t n) {
    if (hit(k_alloc)) return NULL;
    return __libc_realloc(p, n);
}

void* aligned_alloc(size_t align, size_t n) {
    if (hit(k_alloc)) return NULL;
    return __libc_memalign(align, n);
}
