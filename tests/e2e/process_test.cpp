// The run as a process among others: standard descriptors closed at start,
// standard output a pipe that its reader closes, a second run in the same
// directory, and what killed runs left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "records/ken_tbl.h"

namespace fs = std::filesystem;

namespace {

// A run whose console needs more than one flush of its 16 KiB buffer:
// Hokkaido and Aomori take turns for 1000 records, each turn a stretch that
// prints its file= line.
struct long_console_run {
    std::string ken_all, hokkaido, aomori, out;
    long_console_run() {
        const auto all = fixture_ken_all();
        std::string turns;
        for (int i = 0; i < 1000; ++i) {
            int row = i % 2;
            std::string zip = std::to_string(row ? 300000 + i : 600000 + i);
            zip.insert(0, 7 - zip.size(), '0');
            ken_all += ken_record_of(row, zip);
            (row ? aomori : hokkaido) += ken_line_of(row, zip);
            turns += "file=" + ken_files().at(row) + "\n";
        }
        ken_all += all.substr(all.find(ken_record_of(2, fixture_zip(2))));
        const auto fixture_out = fixture_stdout();
        out = turns + fixture_out.substr(fixture_out.find("file=iwate.pcd"));
    }
    void lay(const work_dir& dir) const {
        lay_fixture(dir);
        dir.write("ken_all.csv", ken_all);
    }
    void expect_outputs(const work_dir& dir, const std::string& what) const {
        EXPECT_EQ(dir.read(result_file_of(0)), hokkaido) << what;
        EXPECT_EQ(dir.read(result_file_of(1)), aomori) << what;
        for (int i = 2; i < int(ken_tbl.size()); ++i) EXPECT_EQ(dir.read(result_file_of(i)), fixture_ken_file(i)) << what;
        EXPECT_EQ(dir.read("result/jigyosyo.pcd"), fixture_jigyosyo_pcd()) << what;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << what;
        EXPECT_FALSE(has_run_files(dir)) << what;
    }
};

// The same for step 3: prefecture files laid with all 1099 prefixes that
// three bytes can read as (-99 to 999), each echoed while the conversion DB
// file is open.
struct long_index_run {
    std::string zipmap, out;
    std::vector<std::string> files;
    long_index_run() : files(ken_tbl.size()) {
        std::vector<std::string> added(ken_tbl.size());
        for (int v = -99; v <= 999; ++v) {
            int row = (v + 99) % int(ken_tbl.size());
            char yno[8], line[32];
            std::snprintf(yno, sizeof yno, "%03d", v);
            files[row] += yno + fixture_ken_file(row).substr(3);
            std::snprintf(line, sizeof line, "%.3d\t", v);
            added[row] += line + std::string(ken_tbl[row].db_name) + "\n";
        }
        for (int i = 0; i < int(ken_tbl.size()); ++i) {
            out += "file=" + result_file_of(i) + "\n" + added[i];
            for (char ch : added[i]) zipmap += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
    }
    void lay(const work_dir& dir) const {
        lay_fixture(dir);
        dir.write("ken_all.csv", "");
        for (int i = 0; i < int(ken_tbl.size()); ++i) dir.write(result_file_of(i), files[i]);
    }
    void expect_outputs(const work_dir& dir, const std::string& what) const {
        for (int i = 0; i < int(ken_tbl.size()); ++i) EXPECT_EQ(dir.read(result_file_of(i)), files[i]) << what;
        EXPECT_EQ(dir.read("result/jigyosyo.pcd"), fixture_jigyosyo_pcd()) << what;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), zipmap) << what;
        EXPECT_FALSE(has_run_files(dir)) << what;
    }
};

// A closed standard descriptor is taken by the null device, so no file the
// run opens gets its number: console text never lands in a data file.
TEST(StandardDescriptors, ClosedAtStartTable) {
    if (windows_target() || emulated()) GTEST_SKIP() << "an emulator's own files may take those numbers";
    const long_console_run step1;
    const long_index_run step3;
    ASSERT_GT(step1.out.size(), 16u * 1024);  // more than the console buffer holds
    ASSERT_GT(step3.out.size(), 16u * 1024);
    const std::string bad_fd = "pcdconv: standard output: write error: Bad file descriptor\n";
    struct {
        const char* name;
        std::vector<int> fds;
        bool long_index;  // the console fills up in step 3, else in step 1
        int status;
        std::string err;
        std::string inject = {};  // faults for the injector: the case is skipped without it
    } cases[] = {
        {"standard_output", {1}, false, 1, bad_fd},
        {"standard_input", {0}, false, 0, ""},
        {"standard_error", {2}, false, 0, ""},
        // The conversion DB file would be the first file to take number 1 for the whole of a step.
        {"input_and_output_while_the_index_is_written", {0, 1}, true, 1, bad_fd},
        {"all_three", {0, 1, 2}, true, 1, ""},
        // Where result cannot be locked, the run goes on without the lock, the null device still in place.
        {"output_with_both_locks_refused", {1}, true, 1,
         "pcdconv: result: cannot lock: No locks available; going on without the lock and without clearing old "
         "temporary files\n" + bad_fd,
         "flock:1:ENOLCK,lock:1:ENOLCK"},
    };
    for (const auto& c : cases) {
        if (!c.inject.empty() && !injector()) {
            std::printf("%s skipped: no fault injector in this build\n", c.name);
            continue;
        }
        work_dir dir;
        if (c.long_index) step3.lay(dir);
        else step1.lay(dir);
        auto r = dir.run({.closed_fds = c.fds, .inject = c.inject});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        bool out_closed = std::find(c.fds.begin(), c.fds.end(), 1) != c.fds.end();
        EXPECT_EQ(r.out, out_closed ? "" : step1.out) << c.name << "\n" << r.shown;
        if (c.long_index) step3.expect_outputs(dir, c.name);
        else step1.expect_outputs(dir, c.name);
    }
}

// `pcdconv | head -c 100`: the reader goes away, the run finishes its files
// and says once what became of its console.
TEST(StandardDescriptors, PipeClosedByItsReader) {
    if (windows_target() || emulated()) GTEST_SKIP() << "an emulator's own pipes stand between";
    const long_console_run run;
    work_dir dir;
    run.lay(dir);
    auto r = dir.run({.stdout_closed_after = 100});
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.out, run.out.substr(0, 100)) << r.shown;
    EXPECT_EQ(r.err, "pcdconv: standard output: write error: Broken pipe\n") << r.shown;
    run.expect_outputs(dir, r.shown);
}

// A second run in the same directory stops before it reads or writes
// anything, beside a lock taken as a run takes it and beside a first run
// that waits for its business-office file (a FIFO) with the lock held.
TEST(OneRunAtATime, LockedDirectoryIsRefusedTable) {
    if (windows_target()) GTEST_SKIP() << "Windows locks result with a file of its own";
    for (bool first_run : {false, true}) {
        const char* name = first_run ? "beside_a_first_run" : "beside_a_lock";
        work_dir dir;
        lay_fixture(dir);
        dir.write("result/.pcdconv-1-1.tmp", "left by a killed run");
        dir.write("result/zipmap.pcd", "earlier\r\n");
        int fd = -1;
        std::optional<running> first;
        std::vector<std::string> names_then = {".pcdconv-1-1.tmp", "zipmap.pcd"};
        if (first_run) {
            fs::remove(dir.at("Jigyosyo.csv"));
            ASSERT_EQ(::mkfifo(dir.at("Jigyosyo.csv").c_str(), 0600), 0);
            first.emplace(dir.start());
            // Step 1 over: its last file in place, its record and earlier copies gone.
            ASSERT_TRUE(wait_until(
                [&] { return !has_run_files(dir) && dir.read(result_file_of(46)) == fixture_ken_file(46); }))
                << name;
            names_then = dir.result_names();
        } else {
            fd = ::open(dir.at("result").c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << name << "\n" << r.shown;
        EXPECT_EQ(r.out, "") << name << "\n" << r.shown;
        EXPECT_EQ(r.err, "pcdconv: result: another run is using this directory\n") << name << "\n" << r.shown;
        EXPECT_EQ(dir.result_names(), names_then) << name << "\n" << r.shown;
        if (first_run) {
            int w = fifo_writer(dir.at("Jigyosyo.csv"));
            ASSERT_GE(w, 0);
            const auto offices = fixture_jigyosyo();
            ASSERT_EQ(::write(w, offices.data(), offices.size()), ssize_t(offices.size()));
            ::close(w);
            auto f = first->wait();
            EXPECT_EQ(f.status, 0) << name << "\n" << f.shown;
            fs::remove(dir.at("Jigyosyo.csv"));
            dir.write("Jigyosyo.csv", fixture_jigyosyo());
        } else {
            ::close(fd);
        }
        r = dir.run();
        EXPECT_EQ(r.status, 0) << name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << name << "\n" << r.shown;
        EXPECT_EQ(dir.result_names().size(), run_outputs().size()) << name << "\n" << r.shown;
    }
}

// A result that may be written but not read cannot be searched for the
// record of an earlier run's replace: the run stops before it writes
// anything, and leaves what is there, a closed standard output or not.
TEST(OneRunAtATime, UnreadableResultStopsTheRunTable) {
    if (windows_target()) GTEST_SKIP() << "Windows has no such mode";
    const std::string said = "pcdconv: result: cannot read the directory: Permission denied; an earlier run's "
                             "replace must be looked for first: make it readable and run again\n";
    for (const std::vector<int>& closed : {std::vector<int>{}, std::vector<int>{1}}) {
        work_dir dir;
        lay_fixture(dir);
        dir.write("result/.pcdconv-1-1.tmp", "left by a killed run");
        dir.write("result/tokyo.pcd", "earlier\r\n");
        fs::permissions(dir.at("result"), fs::perms::owner_write | fs::perms::owner_exec);
        auto r = dir.run({.modes_bind_root = true, .closed_fds = closed});
        fs::permissions(dir.at("result"), fs::perms::owner_all);
        EXPECT_EQ(r.status, 1) << r.shown;
        EXPECT_EQ(r.err, said) << r.shown;
        EXPECT_EQ(r.out, "") << r.shown;
        EXPECT_EQ(dir.result_names(), (std::vector<std::string>{".pcdconv-1-1.tmp", "tokyo.pcd"})) << r.shown;
        EXPECT_EQ(dir.read("result/tokyo.pcd"), "earlier\r\n");
    }
}

// Where the directory cannot be locked (a file system that refuses flock),
// the run locks a file in it with a record lock instead, and goes on as
// with the directory's lock; where neither can be taken it says so, goes
// on, clears nothing, and finishes no record.
TEST(OneRunAtATime, RefusedLockTable) {
    if (!injector()) GTEST_SKIP() << "needs the fault injector";
    const std::string unlocked = "pcdconv: result: cannot lock: No locks available; going on without the lock and "
                                 "without clearing old temporary files\n";
    struct {
        const char* name;
        std::string inject;
        bool record;  // a record of a replace is there
        int status;
        std::string err;
        bool swept;  // a killed run's leftover is removed
    } cases[] = {
        {"directory_lock_refused", "flock:1:ENOLCK", false, 0, "", true},
        // The record lock held by another run: this one stops.
        {"directory_lock_refused_record_lock_held", "flock:1:ENOLCK", false, 1,
         "pcdconv: result: another run is using this directory\n", false},
        {"both_locks_refused", "flock:1:ENOLCK,lock:1:ENOLCK", false, 0, unlocked, false},
        // A symbolic link at the lock file's name (planted by another user of result) is not
        // followed: no file is made where it leads, and the run goes on without a lock.
        {"link_at_the_lock_file", "flock:1:ENOLCK", false, 0,
         "pcdconv: result: cannot lock: Too many levels of symbolic links; going on without the lock and without "
         "clearing old temporary files\n",
         false},
        {"both_refused_with_a_record", "flock:1:ENOLCK,lock:1:ENOLCK", true, 1,
         "pcdconv: result/.pcdconv-7-3.pass: cannot finish the earlier run's replace without a lock on result (No "
         "locks available): nothing is changed; run again where result can be locked\n",
         false},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        dir.write("result/.pcdconv-1-1.tmp", "left by a killed run");
        if (c.record) {
            dir.write("result/.pcdconv-7-3.pass", "pcdconv pass 1 inode\n");
            fs::permissions(dir.at("result/.pcdconv-7-3.pass"), fs::perms::owner_read | fs::perms::owner_write);
        }
        const bool link = std::string(c.name) == "link_at_the_lock_file";
        if (link) fs::create_symlink("../made-through-a-link", dir.at("result/.pcdconv.lock"));
        int held = -1;
        if (c.err == "pcdconv: result: another run is using this directory\n") {
            held = ::open(dir.at("result/.pcdconv.lock").c_str(), O_RDWR | O_CREAT, 0644);
            struct flock l = {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held, F_SETLK, &l), 0) << c.name;
        }
        auto r = dir.run({.inject = c.inject});
        if (held >= 0) ::close(held);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        EXPECT_EQ(fs::exists(dir.at("result/.pcdconv-1-1.tmp")), !c.swept) << c.name << "\n" << r.shown;
        EXPECT_EQ(fs::exists(dir.at("result/.pcdconv-7-3.pass")), c.record) << c.name;
        // The lock file, made where the directory cannot be locked, stays by design.
        EXPECT_TRUE(has_lock_file(dir)) << c.name;
        EXPECT_FALSE(fs::exists(dir.at("made-through-a-link"))) << c.name;
        if (link) {
            EXPECT_TRUE(fs::is_symlink(dir.at("result/.pcdconv.lock"))) << c.name << ": left as it is";
        }
        if (c.status == 0) {
            EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << c.name << "\n" << r.shown;
        } else {
            EXPECT_FALSE(fs::exists(dir.at("result/zipmap.pcd"))) << c.name;
        }
    }
}

// What kill -9 or a power cut left is removed at start; nothing else is.
TEST(OneRunAtATime, StaleTemporaryFilesAreRemoved) {
    struct {
        const char* name;
        bool removed;
    } files[] = {
        {".pcdconv-4711-3.tmp", true},
        {".pcdconv-1-12345.tmp", true},
        {".pcdconv-19-9.tmp", true},  // 0 and 9, the ends of the digits
        {".pcdconv-90-100.tmp", true},
        {".pcdconv-4711-3.tmp.bak", false},
        {".pcdconv-4711.tmp", false},
        {".pcdconv-x-3.tmp", false},
        {".pcdconv-12x34.tmp", false},  // a byte other than '-' between the numbers
        {".pcdconv-12-34x.tmp", false},
        {".pcdconv--3.tmp", false},
        {"pcdconv-4711-3.tmp", false},
        {".hidden", false},
        {"other.pcd", false},
    };
    work_dir dir;
    lay_fixture(dir);
    for (const auto& f : files) dir.write(std::string("result/") + f.name, "x");
    fs::create_directory(dir.at("result/.pcdconv-5-5.tmp"));  // not a regular file: kept
    // A link named like one, to a file: the link stays, and what it leads to
    // (links need privileges on Windows).
    const bool link = !windows_target();
    dir.write("elsewhere", "not the run's");
    if (link) fs::create_symlink("../elsewhere", dir.at("result/.pcdconv-6-6.tmp"));
    // Another user's, in a result they share: not the runner's to remove (giving it away needs root).
    const bool given = !windows_target() && ::geteuid() == 0;
    if (given) {
        dir.write("result/.pcdconv-7-7.tmp", "another user's");
        ASSERT_EQ(::chown(dir.at("result/.pcdconv-7-7.tmp").c_str(), 61002, 61002), 0);
    }
    auto r = dir.run();
    EXPECT_EQ(r.status, 0) << r.shown;
    for (const auto& f : files) EXPECT_EQ(fs::exists(dir.at(std::string("result/") + f.name)), !f.removed) << f.name;
    EXPECT_EQ(fs::exists(dir.at("result/.pcdconv-7-7.tmp")), given);
    EXPECT_TRUE(fs::is_directory(dir.at("result/.pcdconv-5-5.tmp")));
    EXPECT_EQ(fs::is_symlink(dir.at("result/.pcdconv-6-6.tmp")), link);
    EXPECT_EQ(dir.read("elsewhere"), "not the run's");
}

}  // namespace
