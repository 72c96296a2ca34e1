// The calls the fault injector catches, each made once or twice in a fixed
// order in directory DIR (which holds a file "pre"), for its own check:
//
//   probe DIR
//
// One line per call on standard error, which the injector leaves alone:
// "STEP RESULT ERRNO INO DEV", INO and DEV what a stat call said, else 0.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Makes a chain of file calls from main and hands each result straight to a printing helper, so a
// failed call appears as its errno and the run goes on. The steps share the descriptors d and fd
// and the names f, g, h and f2, so moving one changes what later ones act on.
static void said(const char* step, long got, unsigned long long ino, unsigned long long dev) {
    // errno is still that of the step, as no other call comes between. After a failure the inode
    // and device print as 0, since the struct may hold an earlier step's values.
    dprintf(2, "%s %ld %d %llu %llu\n", step, got, got < 0 ? errno : 0, got < 0 ? 0 : ino, got < 0 ? 0 : dev);
}

static void plain(const char* step, long got) { said(step, got, 0, 0); }

static void stat_said(const char* step, int got, const struct stat* st) {
    said(step, got, (unsigned long long)st->st_ino, (unsigned long long)st->st_dev);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    char pre[512], f[512], h[512], f2[512];
    snprintf(pre, sizeof pre, "%s/pre", argv[1]);
    snprintf(f, sizeof f, "%s/f", argv[1]);
    snprintf(h, sizeof h, "%s/h", argv[1]);
    snprintf(f2, sizeof f2, "%s/f2", argv[1]);
    struct stat st = {0};
    int d = open(argv[1], O_RDONLY | O_DIRECTORY);
    plain("open_dir", d);
    int g = openat(d, "g", O_WRONLY | O_CREAT | O_TRUNC, 0640);
    plain("openat_g", g);
    plain("write_g", write(g, "g", 1));
    plain("close_g", close(g));
    int fd = openat(d, "f", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    plain("openat_f", fd);
    plain("write_f", write(fd, "abc", 3));
    // pwrite leaves the file offset at 3, so the next write puts "d" there: seven bytes, "abcd", a
    // zero byte, "xy". The later ftruncate to 6 drops the "y".
    plain("pwrite_f", pwrite(fd, "xy", 2, 5));
    plain("write_f_again", write(fd, "d", 1));
    plain("fchmod_f", fchmod(fd, 0600));
    // An id of -1 leaves that owner or group unchanged.
    plain("fchown_f", fchown(fd, (uid_t)-1, (gid_t)-1));
    plain("fsync_f", fsync(fd));
    plain("fdatasync_f", fdatasync(fd));
    plain("ftruncate_f", ftruncate(fd, 6));
    stat_said("fstat_f", fstat(fd, &st), &st);
    stat_said("fstatat_pre", fstatat(d, "pre", &st, 0), &st);
    stat_said("fstatat_pre_nofollow", fstatat(d, "pre", &st, AT_SYMLINK_NOFOLLOW), &st);
    struct statx sx = {0};
    // The result is stored first because sx's fields are passed by value, and argument evaluation
    // order is unspecified.
    int got = statx(d, "pre", 0, STATX_INO, &sx);
    said("statx_pre", got, sx.stx_ino, (unsigned long long)makedev(sx.stx_dev_major, sx.stx_dev_minor));
    stat_said("stat_pre", stat(pre, &st), &st);
    stat_said("lstat_pre", lstat(pre, &st), &st);
    // Start and length stay 0, which locks the whole file.
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
    plain("lock_f", fcntl(fd, F_SETLK, &lock));
    plain("flock_dir", flock(d, LOCK_EX));
    plain("fsync_dir", fsync(d));
    plain("close_f", close(fd));
    int again = openat(d, "f", O_WRONLY | O_APPEND);
    plain("openat_f_append", again);
    plain("write_f_append", write(again, "e", 1));
    plain("close_f_append", close(again));
    // Both names must exist for an exchange. Afterwards g names the longer file, which moves on to
    // h and f2, while f names the one-byte file.
    plain("swap_f_g", renameat2(d, "f", d, "g", RENAME_EXCHANGE));
    plain("renameat_g_h", renameat(d, "g", d, "h"));
    plain("rename_h_f2", rename(h, f2));
    plain("chmod_pre", chmod(pre, 0644));
    plain("chown_pre", chown(pre, (uid_t)-1, (gid_t)-1));
    plain("unlinkat_f2", unlinkat(d, "f2", 0));
    plain("unlink_f", unlink(f));
    plain("syncfs_dir", syncfs(d));
    plain("close_dir", close(d));
    return 0;
}
