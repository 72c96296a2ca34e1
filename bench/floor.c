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
 * back. The earlier outputs must be there: they are replaced as the program
 * replaces them.
 *
 * What a run does, in its order, and the same here:
 * - start-up: standard descriptors checked (a closed one opened on /dev/null
 *   the other way round), SIGPIPE and SIGXFSZ ignored, a flag handler for
 *   SIGINT, SIGTERM and SIGHUP unless ignored at start, result opened and
 *   locked for the run, one scan of result for the record of an unfinished
 *   replace, one for stale temporary files;
 * - each input found by its lower-case name first (ENOENT), then by one scan
 *   of the directory, then opened by the name found, and read in the
 *   reader's block size into a page-aligned buffer;
 * - step 1: each prefecture file written under a hidden temporary name in
 *   the writer's block size while the input is read, closed when its stretch
 *   ends; after the input one lstat per final name and one per temporary
 *   file (its identity, for the record), the record of the replace written
 *   under a hidden name of its own, then with every signal blocked, for each
 *   file the mode and group of the earlier one given to the new one (lstat,
 *   chown, chmod) and the names swapped (renameat2 RENAME_EXCHANGE); then
 *   the record and the old files removed;
 * - step 2: the same for one file; step 3: its temporary file created first,
 *   the prefecture files read back, then swapped the same way;
 * - the console written in its block size to standard output.
 *
 * When the program's system work changes, this changes with it. */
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
static unsigned serial;
static long pid;

static void fail(const char* what) {
    perror(what);
    exit(1);
}

static void on_signal(int sig) { interrupted = sig; }

static void start_up(void) {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd)
            fail("/dev/null");
    struct sigaction ign = {0};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, NULL);
    sigaction(SIGXFSZ, &ign, NULL);
    const int stops[] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) {
        struct sigaction old, act = {0};
        sigaction(stops[i], NULL, &old);
        if (old.sa_handler == SIG_IGN) continue;
        act.sa_handler = on_signal;  /* no SA_RESTART */
        sigaction(stops[i], &act, NULL);
    }
    int dir = open("result", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || flock(dir, LOCK_EX | LOCK_NB) != 0) fail("result");
    /* held until the process ends */
    pid = (long)getpid();
    DIR* r = opendir("result");
    if (!r) fail("result");
    for (struct dirent* e; (e = readdir(r));) {
        unsigned a, b;
        char end;
        if (sscanf(e->d_name, ".pcdconv-%u-%u.pas%c", &a, &b, &end) == 3 && end == 's') fail("a record of a replace");
    }
    closedir(r);
    DIR* d = opendir("result");
    if (!d) fail("result");
    for (struct dirent* e; (e = readdir(d));) {
        unsigned a, b;
        char end;
        if (sscanf(e->d_name, ".pcdconv-%u-%u.tm%c", &a, &b, &end) != 3 || end != 'p') continue;
        char path[300];
        struct stat st;
        snprintf(path, sizeof path, "result/%s", e->d_name);
        if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
    }
    closedir(d);
}

/* The input as the program finds it: the exact name, then a scan. */
static int open_input(const char* lower) {
    int fd = open(lower, O_RDONLY);
    if (fd >= 0) return fd;
    if (errno != ENOENT) fail(lower);
    DIR* d = opendir(".");
    if (!d) fail(".");
    char found[256] = "";
    for (struct dirent* e; (e = readdir(d));)
        if (strcasecmp(e->d_name, lower) == 0) snprintf(found, sizeof found, "%s", e->d_name);
    closedir(d);
    fd = open(found, O_RDONLY);
    if (fd < 0) fail(lower);
    return fd;
}

struct out {
    char final[300], temp[300];
    long long size, left;
    int fd;
};

static void create_temp(struct out* o) {
    snprintf(o->temp, sizeof o->temp, "result/.pcdconv-%ld-%u.tmp", pid, ++serial);
    o->fd = open(o->temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (o->fd < 0) fail(o->temp);
}

static void put(struct out* o, size_t n) {
    if (write(o->fd, out_buf, n) != (ssize_t)n) fail(o->temp);
}

/* Records the replace, then swaps each temporary file with its final name,
 * the new one given the old one's mode and group first; then removes the
 * record and the old files. */
static void replace(struct out* outs, int n) {
    struct stat st;
    for (int i = 0; i < n; ++i)
        if (lstat(outs[i].final, &st) != 0) fail(outs[i].final);
    char record[4096] = "";
    size_t len = 0;
    for (int i = 0; i < n; ++i) {
        if (lstat(outs[i].temp, &st) != 0) fail(outs[i].temp);
        len += (size_t)snprintf(record + len, sizeof record - len, "%s\t%s\t%s\t%llu\t%llu\t%lld\n",
                                outs[i].final + 7, outs[i].temp + 7, outs[i].temp + 7,
                                (unsigned long long)st.st_dev, (unsigned long long)st.st_ino, (long long)st.st_size);
        if (len >= sizeof record) fail("record");
    }
    char record_name[300];
    snprintf(record_name, sizeof record_name, "result/.pcdconv-%ld-%u.pass", pid, ++serial);
    int fd = open(record_name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || write(fd, record, len) != (ssize_t)len || close(fd) != 0) fail(record_name);
    sigset_t all, was;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &was);
    for (int i = 0; i < n; ++i) {
        if (lstat(outs[i].final, &st) == 0 && S_ISREG(st.st_mode)) {
            if (chown(outs[i].temp, (uid_t)-1, st.st_gid) != 0) {
                /* not a group of ours: the new file keeps its own */
            }
            chmod(outs[i].temp, st.st_mode & 07777);
        }
        if (renameat2(AT_FDCWD, outs[i].temp, AT_FDCWD, outs[i].final, RENAME_EXCHANGE) != 0)
            fail(outs[i].final);
    }
    sigprocmask(SIG_SETMASK, &was, NULL);
    unlink(record_name);
    for (int i = 0; i < n; ++i) unlink(outs[i].temp);
}

/* Reads an input whole while writing the outputs in turn, each output
 * advancing with the input as a conversion's would: a file is created when
 * its stretch starts, written a full block at a time, closed when it ends. */
static void convert(const char* input, struct out* outs, int n) {
    int in = open_input(input);
    long long total = 0, done = 0, made = 0, pending = 0;
    for (int i = 0; i < n; ++i) total += outs[i].left = outs[i].size;
    struct stat st;
    if (fstat(in, &st) != 0) fail(input);
    int cur = 0;
    for (;;) {
        ssize_t got = read(in, in_buf, read_block);
        if (got < 0) fail(input);
        done += got;
        long long due = got == 0 || done >= st.st_size ? total : st.st_size ? total * done / st.st_size : 0;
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
                if (close(o->fd) != 0) fail(o->temp);
                ++cur;
            }
        }
        if (got == 0) break;
    }
    for (; cur < n; ++cur) { /* empty outputs */
        create_temp(&outs[cur]);
        close(outs[cur].fd);
    }
    close(in);
}

static void set_out(struct out* o, const char* name, long long size) {
    snprintf(o->final, sizeof o->final, "result/%s", name);
    o->size = size;
    o->fd = -1;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: floor CONSOLE OFFICE INDEX NAME=BYTES... / NAME...\n");
        return 2;
    }
    long long console = atoll(argv[1]);
    static struct out ken[max_files], office, index;
    int n_ken = 0, a = 4;
    for (; a < argc && strcmp(argv[a], "/") != 0 && n_ken < max_files; ++a) {
        char* eq = strchr(argv[a], '=');
        if (!eq) fail(argv[a]);
        *eq = 0;
        set_out(&ken[n_ken++], argv[a], atoll(eq + 1));
    }
    ++a;

    start_up();

    convert("ken_all.csv", ken, n_ken);
    replace(ken, n_ken);

    set_out(&office, "jigyosyo.pcd", atoll(argv[2]));
    convert("jigyosyo.csv", &office, 1);
    replace(&office, 1);

    set_out(&index, "zipmap.pcd", atoll(argv[3]));
    create_temp(&index);
    for (; a < argc; ++a) {
        char path[300];
        snprintf(path, sizeof path, "result/%s", argv[a]);
        int in = open(path, O_RDONLY);
        if (in < 0) fail(path);
        ssize_t got;
        while ((got = read(in, in_buf, read_block)) > 0) {
        }
        if (got < 0) fail(path);
        close(in);
    }
    for (long long left = index.size; left > 0; left -= write_block)
        put(&index, (size_t)(left < write_block ? left : write_block));
    if (close(index.fd) != 0) fail(index.temp);
    replace(&index, 1);

    for (long long left = console; left > 0; left -= console_block)
        if (write(1, out_buf, (size_t)(left < console_block ? left : console_block)) < 0) fail("stdout");
    return interrupted ? 1 : 0;
}
