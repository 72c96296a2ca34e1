/* The floor: all the system work of a pcdconv run, and no parsing. The
 * benchmark sets the program's time against it.
 *
 *   floor CONSOLE OFFICE INDEX NAME=BYTES... / NAME...
 *
 * run in the directory that holds the inputs and result/, with the byte
 * counts that a run of the program just wrote there: CONSOLE bytes printed,
 * OFFICE bytes of jigyosyo.pcd, INDEX bytes of zipmap.pcd, then each
 * prefecture file in the order the address file gives them with its size,
 * and after the "/" the prefecture files in the order step 3 reads them
 * back, which is also the order in which step 1 closes and replaces them.
 * The earlier outputs must be there: they are replaced as the program
 * replaces them.
 *
 * What a run does, in its order, and the same here:
 * - start-up: standard descriptors checked (a closed one opened on /dev/null
 *   the other way round), SIGPIPE and SIGXFSZ ignored, a flag handler for
 *   SIGINT, SIGTERM and SIGHUP unless ignored at start, result opened and
 *   locked for the run and its file system asked for (fstatfs); then three
 *   scans of result, each through a descriptor of its own opened at result's
 *   (openat "." and fdopendir): for the record of an unfinished replace, for
 *   stale temporary files, and for records again, which any temporary that
 *   is not named in one is removed after (fstatat, unlinkat);
 * - every later call in result is relative to its descriptor: fstatat with
 *   AT_SYMLINK_NOFOLLOW, openat, renameat2, unlinkat;
 * - each input found by the name the program gives it first (ken_all.csv,
 *   Jigyosyo.csv: ENOENT), then by one scan of the directory ignoring case,
 *   then opened by the name found, read in the reader's block size into a
 *   page-aligned buffer, and closed after its step's replace;
 * - step 1: each prefecture file created 0600 with O_NOFOLLOW and O_CLOEXEC
 *   under a hidden temporary name when its stretch starts, and its identity
 *   taken (fstat); written in the writer's block size while the input is
 *   read, the rest written when its stretch ends, and the file kept open;
 * - after the input, each file's last close, in the order of the replace:
 *   fstatat of its final name, the earlier file's group (fchown) where that
 *   file is the runner's (geteuid), the mode (fchmod: the earlier file's,
 *   or 0666 less the umask, asked for once with two calls of umask), fsync,
 *   close;
 * - then the replace: for each file fstatat of its final name and of its
 *   temporary; the record of the replace created 0600 under a hidden name
 *   of its own, written, fsynced and closed; fsync of result; then with
 *   every signal blocked, for each file the names swapped (renameat2
 *   RENAME_EXCHANGE) and fstatat of the final name; fsync of result again;
 *   for each file fstatat of its temporary name, which now holds the earlier
 *   file, and its unlinkat; and the record's unlinkat;
 * - step 2: the same for one file, created as soon as its input is open;
 * - step 3: its temporary file created first, the prefecture files read
 *   back, each opened O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_NOCTTY|O_CLOEXEC
 *   relative to result, fstat, and O_NONBLOCK cleared (fcntl F_GETFL and
 *   F_SETFL); then its last close; SHA256SUMS created, written in one
 *   block and closed the same way; and the replace of both as above;
 * - the console written in its block size to standard output.
 *
 * Each output's bytes are hashed as they are written, with the program's
 * own SHA-256 (bench/floor_sum.cpp; bench/build-floor.sh builds the floor
 * with it), and the digest goes in the record as the program's does.
 *
 * The process number is asked for once, for the first hidden name. Two
 * differences: the floor takes each input's size (fstat), which it paces
 * the outputs by, and it writes full blocks where the program writes a
 * block's whole lines, up to a kilobyte fewer.
 *
 * When the program's system work changes, this changes with it:
 * bench/same-calls.sh compares the two calls for call. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

enum {
    read_block = 256 * 1024,  /* text_reader::default_block */
    write_block = 256 * 1024, /* text_writer::default_block */
    console_block = 16 * 1024,
    max_files = 64,
};

static char in_buf[read_block] __attribute__((aligned(4096)));
static char out_buf[write_block] __attribute__((aligned(4096)));
static volatile sig_atomic_t interrupted;
static int result_fd;
static unsigned serial;
static long pid;

static void fail(const char* what) {
    perror(what);
    exit(1);
}

static void on_signal(int sig) { interrupted = sig; }

/* Whether name is one of the program's hidden names ending in suffix. */
static int is_ours(const char* name, const char* suffix) {
    unsigned a, b;
    int end = 0;
    return sscanf(name, ".pcdconv-%u-%u%n", &a, &b, &end) == 2 && strcmp(name + end, suffix) == 0;
}

/* One scan of result as the program makes it, through a descriptor of its
 * own; the names that end in suffix are kept in found, as many as fit. */
static int scan_result(const char* suffix, char found[][64], int room) {
    int fd = openat(result_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? NULL : fdopendir(fd);
    if (!d) fail("result");
    int n = 0;
    for (struct dirent* e; (e = readdir(d));)
        if (is_ours(e->d_name, suffix) && n < room) snprintf(found[n++], 64, "%.63s", e->d_name);
    closedir(d);
    return n;
}

static void start_up(void) {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd)
            fail("/dev/null");
    struct sigaction ign = {0};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, NULL);
    sigaction(SIGXFSZ, &ign, NULL);
    const int stops[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction act = {0};
    act.sa_handler = on_signal;  /* no SA_RESTART; the three held while it runs */
    for (int i = 0; i < 3; ++i) sigaddset(&act.sa_mask, stops[i]);
    for (int i = 0; i < 3; ++i) {
        struct sigaction old;
        sigaction(stops[i], NULL, &old);
        if (old.sa_handler == SIG_IGN) continue;
        sigaction(stops[i], &act, NULL);
    }
    result_fd = open("result", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (result_fd < 0 || flock(result_fd, LOCK_EX | LOCK_NB) != 0) fail("result");
    /* held until the process ends */
    struct statfs fs;
    if (fstatfs(result_fd, &fs) != 0) fail("result");
    static char temps[max_files][64], records[1][64];
    if (scan_result(".pass", records, 1) > 0) fail("a record of a replace");
    int n = scan_result(".tmp", temps, max_files);
    if (scan_result(".pass", records, 1) > 0) fail("a record of a replace");
    for (int i = 0; i < n; ++i) {
        struct stat st;
        if (fstatat(result_fd, temps[i], &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid())
            unlinkat(result_fd, temps[i], 0);
    }
}

/* The input as the program finds it: the exact name, then a scan. */
static int open_input(const char* name) {
    int fd = open(name, O_RDONLY);
    if (fd >= 0) return fd;
    if (errno != ENOENT) fail(name);
    DIR* d = opendir(".");
    if (!d) fail(".");
    char found[256] = "";
    for (struct dirent* e; (e = readdir(d));)
        if (strcasecmp(e->d_name, name) == 0) snprintf(found, sizeof found, "%s", e->d_name);
    closedir(d);
    fd = open(found, O_RDONLY);
    if (fd < 0) fail(name);
    return fd;
}

/* The program's digest of a file's bytes (bench/floor_sum.cpp). */
void* floor_sum_new(void);
void floor_sum_add(void* sum, const char* p, size_t n);
void floor_sum_hex(const void* sum, char* hex);
enum { hex_digits = 64 };

/* An output: its name and its temporary one in result, and the digest of
 * what is written, taken as the program takes it. */
struct out {
    char final[64], temp[64];
    long long size, left;
    int fd;
    void* sum;
};

/* The next hidden name of this process, as the program numbers them. */
static void hidden_name(char* name, const char* suffix) {
    if (!pid) pid = (long)getpid();
    snprintf(name, 64, ".pcdconv-%ld-%u%s", pid, ++serial, suffix);
}

static void create_temp(struct out* o) {
    hidden_name(o->temp, ".tmp");
    o->fd = openat(result_fd, o->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (o->fd < 0 || fstat(o->fd, &st) != 0) fail(o->temp);
}

static void put(struct out* o, size_t n) {
    floor_sum_add(o->sum, out_buf, n);
    if (write(o->fd, out_buf, n) != (ssize_t)n) fail(o->temp);
}

static mode_t the_umask(void) {
    static mode_t mask = (mode_t)-1;
    if (mask == (mode_t)-1) {
        mask = umask(022);
        umask(mask);
    }
    return mask;
}

/* A file's last close: the earlier file's group and mode where that file
 * is the runner's, else the mode a new file gets; then fsync and close. */
static void seal(struct out* o) {
    struct stat st;
    int had = fstatat(result_fd, o->final, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!had && errno != ENOENT) fail(o->final);
    mode_t mode = 0666 & ~the_umask();
    if (had && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        if (fchown(o->fd, (uid_t)-1, st.st_gid) != 0) {
            /* not a group of ours: the new file keeps its own */
        }
        mode = st.st_mode & 0777;
    }
    if (fchmod(o->fd, mode) != 0 || fsync(o->fd) != 0 || close(o->fd) != 0) fail(o->temp);
    o->fd = -1;
}

/* Records the replace and syncs it with result, swaps each temporary file
 * with its final name with every signal blocked, syncs result again, then
 * removes the earlier files and the record. */
static void replace(struct out** outs, int n) {
    struct stat st;
    char record[16384];
    int len = snprintf(record, sizeof record, "pcdconv pass 1 inode\n");
    for (int i = 0; i < n; ++i) {
        struct stat old;
        int had = fstatat(result_fd, outs[i]->final, &old, AT_SYMLINK_NOFOLLOW) == 0;
        if (!had && errno != ENOENT) fail(outs[i]->final);
        if (fstatat(result_fd, outs[i]->temp, &st, AT_SYMLINK_NOFOLLOW) != 0) fail(outs[i]->temp);
        char aside[64], earlier[48] = "-\t-", digest[hex_digits + 1];
        hidden_name(aside, ".tmp");
        if (had) snprintf(earlier, sizeof earlier, "%llu\t%lld", (unsigned long long)old.st_ino, (long long)old.st_size);
        floor_sum_hex(outs[i]->sum, digest);
        len += snprintf(record + len, sizeof record - (size_t)len, "%s\t%s\t%s\t%llu\t%lld\t%s\t%s\t-\n",
                        outs[i]->final, outs[i]->temp, aside, (unsigned long long)st.st_ino,
                        (long long)st.st_size, digest, earlier);
        if (len >= (int)sizeof record - 8) fail("record");
    }
    len += snprintf(record + len, sizeof record - (size_t)len, "end\n");
    char record_name[64];
    hidden_name(record_name, ".pass");
    int fd = openat(result_fd, record_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, record, (size_t)len) != len || fsync(fd) != 0 || close(fd) != 0) fail(record_name);
    if (fsync(result_fd) != 0) fail("result");
    sigset_t all, was;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &was);
    for (int i = 0; i < n; ++i) {
        if (renameat2(result_fd, outs[i]->temp, result_fd, outs[i]->final, RENAME_EXCHANGE) != 0 ||
            fstatat(result_fd, outs[i]->final, &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail(outs[i]->final);
    }
    sigprocmask(SIG_SETMASK, &was, NULL);
    if (fsync(result_fd) != 0) fail("result");
    for (int i = 0; i < n; ++i)
        if (fstatat(result_fd, outs[i]->temp, &st, AT_SYMLINK_NOFOLLOW) == 0) unlinkat(result_fd, outs[i]->temp, 0);
    unlinkat(result_fd, record_name, 0);
}

/* Reads an input whole while writing the outputs in turn, each output
 * advancing with the input as a conversion's would: a file is created when
 * its stretch starts (unless it was before), written a full block at a
 * time, and what is left written when the stretch ends; the files stay
 * open. */
static void convert(int in, const char* input, struct out* outs, int n) {
    long long total = 0, done = 0, made = 0, pending = 0;
    for (int i = 0; i < n; ++i) total += outs[i].left = outs[i].size;
    struct stat st;
    if (fstat(in, &st) != 0) fail(input);
    int cur = 0;
    for (;;) {
        ssize_t got = read(in, in_buf, read_block);
        if (got < 0) fail(input);
        done += got;
        /* The last byte waits for the end of the input, as the last line's
         * end does in a conversion. */
        long long due = got == 0 ? total : st.st_size ? total * done / st.st_size : 0;
        if (got > 0 && due >= total) due = total - 1;
        while (made < due && cur < n) {
            struct out* o = &outs[cur];
            if (o->fd < 0) create_temp(o);
            long long step = due - made < o->left ? due - made : o->left;
            if (step > write_block - pending) step = write_block - pending;
            pending += step;
            o->left -= step;
            made += step;
            if (pending == write_block) {
                put(o, write_block);
                pending = 0;
            }
            if (o->left == 0) {
                if (pending) put(o, (size_t)pending);
                pending = 0;
                ++cur;
            }
        }
        if (got == 0) break;
    }
}

/* The last close of each file and the replace, in the order given. A file
 * never created (no bytes) is neither closed nor replaced. */
static void finish(struct out** outs, int n) {
    struct out* made[max_files];
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (outs[i]->fd >= 0) made[m++] = outs[i];
    for (int i = 0; i < m; ++i) seal(made[i]);
    replace(made, m);
}

static void set_out(struct out* o, const char* name, long long size) {
    snprintf(o->final, sizeof o->final, "%s", name);
    o->size = size;
    o->fd = -1;
    o->sum = floor_sum_new();
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: floor CONSOLE OFFICE INDEX NAME=BYTES... / NAME...\n");
        return 2;
    }
    long long console = atoll(argv[1]);
    static struct out ken[max_files], office, index;
    struct out* order[max_files];
    int n_ken = 0, n_order = 0, a = 4;
    for (; a < argc && strcmp(argv[a], "/") != 0 && n_ken < max_files; ++a) {
        char* eq = strchr(argv[a], '=');
        if (!eq) fail(argv[a]);
        *eq = 0;
        set_out(&ken[n_ken++], argv[a], atoll(eq + 1));
    }
    const int read_back = ++a;
    for (int r = read_back; r < argc; ++r)
        for (int i = 0; i < n_ken; ++i)
            if (strcmp(ken[i].final, argv[r]) == 0) order[n_order++] = &ken[i];
    if (n_order != n_ken) fail("the files read back are not the files written");

    start_up();

    int in = open_input("ken_all.csv");
    convert(in, "ken_all.csv", ken, n_ken);
    finish(order, n_order);
    close(in);

    struct out* one = &office;
    set_out(&office, "jigyosyo.pcd", atoll(argv[2]));
    in = open_input("Jigyosyo.csv");
    create_temp(&office);
    convert(in, "Jigyosyo.csv", &office, 1);
    finish(&one, 1);
    close(in);

    one = &index;
    set_out(&index, "zipmap.pcd", atoll(argv[3]));
    create_temp(&index);
    for (int r = read_back; r < argc; ++r) {
        in = openat(result_fd, argv[r], O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        int flags;
        if (in < 0 || fstat(in, &st) != 0 || (flags = fcntl(in, F_GETFL)) < 0 ||
            fcntl(in, F_SETFL, flags & ~O_NONBLOCK) != 0)
            fail(argv[r]);
        ssize_t got;
        while ((got = read(in, in_buf, read_block)) > 0) {
        }
        if (got < 0) fail(argv[r]);
        close(in);
    }
    for (long long left = index.size; left > 0; left -= write_block)
        put(&index, (size_t)(left < write_block ? left : write_block));
    seal(&index);
    /* SHA256SUMS: a line of a digest, two spaces and a name for each output,
     * written as one block and replaced with the index. */
    static struct out sums;
    long long listed = (hex_digits + 3) * 2 + (long long)strlen(office.final) + (long long)strlen(index.final);
    for (int i = 0; i < n_ken; ++i) listed += hex_digits + 3 + (long long)strlen(ken[i].final);
    set_out(&sums, "SHA256SUMS", listed);
    create_temp(&sums);
    put(&sums, (size_t)listed);
    seal(&sums);
    struct out* both[] = {&index, &sums};
    replace(both, 2);

    for (long long left = console; left > 0; left -= console_block)
        if (write(1, out_buf, (size_t)(left < console_block ? left : console_block)) < 0) fail("stdout");
    return interrupted ? 1 : 0;
}
