/* The least any converter of the two published files must do: read both
 * inputs in 256 KiB blocks, write them into result/, and read the first copy
 * back. No parsing. The benchmark sets the converter's time against this. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define BLOCK (256 * 1024)
static char buf[BLOCK];

static void fail(const char* what) {
    perror(what);
    exit(1);
}

static void copy(const char* from, const char* to) {
    int in = open(from, O_RDONLY);
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0) fail(from);
    if (out < 0) fail(to);
    ssize_t got;
    while ((got = read(in, buf, BLOCK)) > 0)
        if (write(out, buf, (size_t)got) != got) fail(to);
    if (got < 0) fail(from);
    close(in);
    if (close(out)) fail(to);
}

static void read_back(const char* path) {
    int in = open(path, O_RDONLY);
    if (in < 0) fail(path);
    while (read(in, buf, BLOCK) > 0) {
    }
    close(in);
}

int main(int argc, char** argv) {
    const char* ken = argc > 1 ? argv[1] : "KEN_ALL.CSV";
    const char* jig = argc > 2 ? argv[2] : "JIGYOSYO.CSV";
    copy(ken, "result/ken_all.copy");
    copy(jig, "result/jigyosyo.copy");
    read_back("result/ken_all.copy");
    return 0;
}
