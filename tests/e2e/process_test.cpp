// The run as a process among others: standard descriptors closed at start,
// standard output a pipe that its reader closes, a second run in the same
// directory, and what killed runs left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        {"input_and_output_while_the_index_is_written", {0, 1}, true, 1, empty_ken_all_said + bad_fd},
        {"all_three", {0, 1, 2}, true, 1, ""},
        // Where result cannot be locked, the run goes on without the lock, the null device still in place.
        {"output_with_both_locks_refused", {1}, true, 1,
         "pcdconv: result: cannot lock: No locks available; going on without the lock and without clearing old "
         "temporary files\n" + empty_ken_all_said + bad_fd,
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

// What a run waiting for the lock says once, the holder named as the
// program names it; and what it says when the wait has passed its limit.
std::string waiting_for(const std::string& who) {
    return "pcdconv: result: waiting for " + who + " to release its lock on this directory, for up to 10 minutes\n";
}

const std::string still_locked =
    "pcdconv: result: still locked after 10 minutes: nothing is changed; run again once it is released\n";

std::string parents_lock(int pid) {
    return "pcdconv: result: locked by this run's own parent process " + std::to_string(pid) +
           " (as with flock result pcdconv), which waits for this run: nothing is changed; run pcdconv without the "
           "lock around it\n";
}

// A lock held by a process of the test's own, which is not the program's
// parent, as a loader (a shared lock) or another run (an exclusive one)
// holds it: on the directory at path (flock), or on the file at path (a
// record lock, the file made where it is missing), until released.
class held_lock {
public:
    held_lock(const std::string& path, bool shared, bool record) {
        int ready[2], go[2];
        // Close-on-exec: the program must not keep the holder's pipe open.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const int fd = record ? ::open(path.c_str(), O_RDWR | O_CREAT, 0664) : ::open(path.c_str(), O_RDONLY);
            bool locked = fd >= 0;
            if (locked && record) {
                struct flock l = {};
                l.l_type = shared ? F_RDLCK : F_WRLCK;
                l.l_whence = SEEK_SET;
                locked = ::fcntl(fd, F_SETLK, &l) == 0;
            } else if (locked) {
                locked = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
            }
            char c = locked ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }  // until the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char c = 'n';
        const bool said = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        if (!said || c != 'y') {
            release();
            throw std::runtime_error("cannot lock " + path);
        }
    }
    ~held_lock() { release(); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
    int pid() const { return pid_; }
    // Lets the lock go: the holder ends.
    void release() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        int ws;
        if (!waited_ && pid_ > 0) ::waitpid(pid_, &ws, 0);
        waited_ = true;
    }

private:
    int pid_ = -1, go_ = -1;
    bool waited_ = false;
};

// A second run in the same directory waits, before it reads or writes
// anything, for a first run, a loader's shared lock, or a lock of either
// on the lock file (where the directory cannot be locked), saying once
// what it waits for; it goes on once the lock is free, and stops, having
// changed nothing, when it is still held after 10 minutes. The injector
// holds the waiting run at a try, where the holder lets go, or runs its
// clock fast, so that 10 minutes pass in milliseconds.
TEST(OneRunAtATime, LockedDirectoryIsWaitedForTable) {
    if (windows_target()) GTEST_SKIP() << "Windows locks result with a file of its own";
    if (!injector()) GTEST_SKIP() << "needs the fault injector, to hold the waiting run or run its clock fast";
    enum class holder { first_run, lock, record_lock };
    struct {
        const char* name;
        holder by;
        bool shared;         // a reader's lock
        std::string inject;  // a hold, where the holder lets go; or none, and the lock is never released
        bool fast_clock;
        int status;
        bool listed = true;  // the system's list of locks names the holder's process
    } cases[] = {
        // A first run that waits for its business-office file (a FIFO) with the lock held.
        {"beside_a_first_run", holder::first_run, false, "flock:2:hold", false, 0},
        {"beside_a_lock_released", holder::lock, false, "flock:2:hold", false, 0},
        {"beside_a_readers_lock_released", holder::lock, true, "flock:2:hold", false, 0},
        {"beside_a_lock_past_the_limit", holder::lock, false, "", true, 1},
        {"beside_a_readers_lock_past_the_limit", holder::lock, true, "", true, 1},
        // Ten tries a second: the last, at 10 minutes, still takes the lock...
        {"released_at_the_last_try", holder::lock, false, "flock:6001:hold", true, 0},
        // ... and no try comes after it (the hold would stop the run there).
        {"no_try_after_the_last", holder::lock, false, "flock:6002:hold", true, 1},
        // The directory refused flock: its lock file's record lock, by another run or a reader.
        {"beside_a_record_lock_released", holder::record_lock, false, "flock:1:ENOLCK+,lock:2:hold", false, 0},
        {"beside_a_readers_record_lock_past_the_limit", holder::record_lock, true, "flock:1:ENOLCK+", true, 1},
        // Where /proc/locks cannot be read, the holder's kind is still said, without its number.
        {"beside_an_unlisted_lock", holder::lock, false, "open@/proc/locks:1:EACCES", true, 1, false},
        {"beside_an_unlisted_readers_lock", holder::lock, true, "open@/proc/locks:1:EACCES", true, 1, false},
    };
    for (const auto& c : cases) {
        const bool released = c.inject.find(":hold") != std::string::npos && c.status == 0;
        work_dir dir;
        lay_fixture(dir);
        dir.write("result/.pcdconv-1-1.tmp", "left by a killed run");
        dir.write("result/zipmap.pcd", "earlier\r\n");
        std::optional<running> first;
        std::optional<held_lock> lock;
        int holder_pid = -1;
        if (c.by == holder::first_run) {
            fs::remove(dir.at("Jigyosyo.csv"));
            ASSERT_EQ(::mkfifo(dir.at("Jigyosyo.csv").c_str(), 0600), 0);
            first.emplace(dir.start());
            // Step 1 over: its last file in place, its record and earlier copies gone.
            ASSERT_TRUE(wait_until(
                [&] { return !has_run_files(dir) && dir.read(result_file_of(46)) == fixture_ken_file(46); }))
                << c.name;
            holder_pid = first->pid();
        } else {
            lock.emplace(dir.at(c.by == holder::record_lock ? "result/.pcdconv.lock" : "result"), c.shared,
                         c.by == holder::record_lock);
            holder_pid = lock->pid();
        }
        const std::vector<std::string> names_then = dir.result_names();
        auto p = dir.start({.inject = c.inject, .fast_clock = c.fast_clock});
        if (released) {
            ASSERT_TRUE(p.stops_unread(20000)) << c.name << ": the run was not held at " << c.inject;
            if (first) {
                int w = fifo_writer(dir.at("Jigyosyo.csv"));
                ASSERT_GE(w, 0);
                const auto offices = fixture_jigyosyo();
                ASSERT_EQ(::write(w, offices.data(), offices.size()), ssize_t(offices.size()));
                ::close(w);
                auto f = first->wait();
                EXPECT_EQ(f.status, 0) << c.name << "\n" << f.shown;
                fs::remove(dir.at("Jigyosyo.csv"));
                dir.write("Jigyosyo.csv", fixture_jigyosyo());
            } else {
                lock->release();
            }
            p.signal(SIGCONT);
        }
        const bool ended = p.ends_unread(20000);
        if (!ended) p.signal(SIGKILL);
        auto r = p.wait();
        EXPECT_TRUE(ended) << c.name << ": the run neither ended nor was let go\n" << r.shown;
        const std::string who = std::string(c.shared ? "a reader" : "another run") +
                                (c.listed ? " (process " + std::to_string(holder_pid) + ")" : "");
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, waiting_for(who) + (c.status == 0 ? "" : still_locked)) << c.name << "\n" << r.shown;
        if (c.status == 0) {
            EXPECT_EQ(r.out, fixture_stdout()) << c.name << "\n" << r.shown;
            EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << c.name << "\n" << r.shown;
            EXPECT_FALSE(fs::exists(dir.at("result/.pcdconv-1-1.tmp"))) << c.name << ": swept once locked";
        } else {
            EXPECT_EQ(r.out, "") << c.name << "\n" << r.shown;
            EXPECT_EQ(dir.result_names(), names_then) << c.name << "\n" << r.shown;
            EXPECT_EQ(dir.read("result/zipmap.pcd"), "earlier\r\n") << c.name;
            EXPECT_EQ(dir.read("result/.pcdconv-1-1.tmp"), "left by a killed run") << c.name;
        }
    }
}

// A lock held by the run's own parent, as `flock result pcdconv` holds it
// (here the test, which starts the program), is never waited for: the
// parent waits for the run. The run stops at once, changing nothing.
TEST(OneRunAtATime, LockOfTheRunsParentStopsItAtOnceTable) {
    if (windows_target()) GTEST_SKIP() << "Windows locks result with a file of its own";
    struct {
        const char* name;
        bool shared;
        int readers_before, readers_after;  // other readers' shared locks, taken before the parent's and after
    } cases[] = {
        {"exclusive_lock", false, 0, 0},
        {"shared_lock", true, 0, 0},
        // Among several readers, the parent is the one said, wherever the system lists it.
        {"shared_lock_after_a_reader", true, 1, 0},
        {"shared_lock_before_a_reader", true, 0, 1},
    };
    for (const auto& c : cases) {
        const char* name = c.name;
        const bool shared = c.shared;
        work_dir dir;
        lay_fixture(dir);
        dir.write("result/.pcdconv-1-1.tmp", "left by a killed run");
        std::vector<std::unique_ptr<held_lock>> readers;
        for (int i = 0; i < c.readers_before; ++i) readers.push_back(std::make_unique<held_lock>(dir.at("result"), true, false));
        const int fd = ::open(dir.at("result").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, shared ? LOCK_SH : LOCK_EX), 0);
        for (int i = 0; i < c.readers_after; ++i) readers.push_back(std::make_unique<held_lock>(dir.at("result"), true, false));
        auto p = dir.start();
        const bool ended = p.ends_unread(20000);
        if (!ended) p.signal(SIGKILL);
        auto r = p.wait();
        ::close(fd);
        EXPECT_TRUE(ended) << name << ": the run waits for its parent\n" << r.shown;
        EXPECT_EQ(r.status, 1) << name << "\n" << r.shown;
        EXPECT_EQ(r.err, parents_lock(::getpid())) << name << "\n" << r.shown;
        EXPECT_EQ(r.out, "") << name << "\n" << r.shown;
        EXPECT_EQ(dir.result_names(), std::vector<std::string>{".pcdconv-1-1.tmp"}) << name << "\n" << r.shown;
    }
}

// An interrupt while the run waits for the lock ends it at once by that
// signal, having changed nothing.
TEST(OneRunAtATime, InterruptWhileWaitingTable) {
    if (windows_target() || emulated()) GTEST_SKIP() << "signals sent to the program's own process";
    if (!injector()) GTEST_SKIP() << "needs the fault injector, to hold the waiting run";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        work_dir dir;
        lay_fixture(dir);
        dir.write("result/.pcdconv-1-1.tmp", "left by a killed run");
        dir.write("result/zipmap.pcd", "earlier\r\n");
        held_lock lock(dir.at("result"), false, false);
        const std::vector<std::string> names_then = dir.result_names();
        // Held at its second try, after it said that it waits: the signal comes as it goes on.
        auto p = dir.start({.inject = "flock:2:hold"});
        ASSERT_TRUE(p.stops_unread(20000)) << sig;
        p.signal(sig);
        p.signal(SIGCONT);
        const bool ended = p.ends_unread(5000);
        if (!ended) p.signal(SIGKILL);
        auto r = p.wait();
        EXPECT_TRUE(ended) << "signal " << sig << ": the run goes on waiting\n" << r.shown;
        EXPECT_EQ(r.signaled, sig) << r.shown;
        EXPECT_EQ(r.err, waiting_for("another run (process " + std::to_string(lock.pid()) + ")")) << r.shown;
        EXPECT_EQ(r.out, "") << r.shown;
        EXPECT_EQ(dir.result_names(), names_then) << r.shown;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), "earlier\r\n");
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
// with the directory's lock: the file made 0664 whatever the umask, so that
// the group sharing result can lock it too, one already there kept as it
// is. What the run cannot lock at its name (a link, a FIFO, a directory)
// stops it, changing nothing, and so does a lock refused for any reason
// but a file system that grants none: only where neither lock can be had
// at all does it say so and go on, clearing nothing and finishing no record.
TEST(OneRunAtATime, RefusedLockTable) {
    if (!injector()) GTEST_SKIP() << "needs the fault injector";
    const std::string unlocked = "pcdconv: result: cannot lock: No locks available; going on without the lock and "
                                 "without clearing old temporary files\n";
    const std::string me = std::to_string(::geteuid());
    auto planted = [&](const char* what) {
        return "pcdconv: result/.pcdconv.lock: " + std::string(what) + " of user " + me +
               " stands at the lock file's name: nothing is changed; that user removes it\n";
    };
    enum class at_name { nothing, private_file, link, fifo, directory, held_by_the_parent };
    struct {
        const char* name;
        std::string inject;
        at_name laid = at_name::nothing;
        int umask = -1;
        bool record = false;  // a record of a replace is there
        int status = 0;
        std::string err = "";
        bool swept = false;      // a killed run's leftover is removed
        unsigned lock_mode = 0;  // the lock file's mode after the run; 0: not a regular file, or not made
    } cases[] = {
        {.name = "directory_lock_refused", .inject = "flock:1:ENOLCK", .swept = true, .lock_mode = 0664},
        // Made group-writable on its descriptor, not left to the umask.
        {.name = "directory_lock_refused_under_umask_077", .inject = "flock:1:ENOLCK", .umask = 077, .swept = true,
         .lock_mode = 0664},
        {.name = "private_lock_file_kept_as_it_is", .inject = "flock:1:ENOLCK", .laid = at_name::private_file,
         .swept = true, .lock_mode = 0600},
        // The record lock held by the test that starts the program: its parent.
        {.name = "record_lock_held_by_the_parent", .inject = "flock:1:ENOLCK", .laid = at_name::held_by_the_parent,
         .status = 1, .err = parents_lock(::getpid()), .lock_mode = 0664},
        // EACCES, as some systems answer for a lock held: waited for, then taken.
        {.name = "record_lock_answered_with_EACCES", .inject = "flock:1:ENOLCK+,lock:1:EACCES",
         .err = waiting_for("another run"), .swept = true, .lock_mode = 0664},
        {.name = "both_locks_refused", .inject = "flock:1:ENOLCK,lock:1:ENOLCK", .err = unlocked, .lock_mode = 0664},
        {.name = "both_locks_unsupported", .inject = "flock:1:EINVAL,lock:1:ENOTSUP",
         .err = "pcdconv: result: cannot lock: Operation not supported; going on without the lock and without "
                "clearing old temporary files\n",
         .lock_mode = 0664},
        // Refused for another reason than a file system that grants none: a stop.
        {.name = "record_lock_fails", .inject = "flock:1:ENOLCK,lock:1:EIO", .status = 1,
         .err = "pcdconv: result: cannot lock: Input/output error; nothing is changed\n", .lock_mode = 0664},
        {.name = "directory_lock_fails_record_lock_refused", .inject = "flock:1:EIO,lock:1:ENOLCK", .status = 1,
         .err = "pcdconv: result: cannot lock: No locks available; nothing is changed\n", .lock_mode = 0664},
        {.name = "lock_file_cannot_be_made", .inject = "flock:1:ENOLCK,open@*/.pcdconv.lock:1:EIO", .status = 1,
         .err = "pcdconv: result/.pcdconv.lock: cannot open the lock file: Input/output error; nothing is changed\n"},
        // The file made stays, of the mode the umask gave it, for the user to remove.
        {.name = "lock_file_mode_cannot_be_set", .inject = "flock:1:ENOLCK,chmod@*/.pcdconv.lock:1:EIO", .umask = 022,
         .status = 1,
         .err = "pcdconv: result/.pcdconv.lock: cannot make the new lock file group-writable: Input/output error; "
                "nothing is changed: remove it and run again\n",
         .lock_mode = 0644},
        // Planted at the lock file's name by another user of result: never followed, opened or
        // waited on, and never a reason to go on without a lock.
        {.name = "link_at_the_lock_file", .inject = "flock:1:ENOLCK", .laid = at_name::link, .status = 1,
         .err = planted("a symbolic link")},
        {.name = "fifo_at_the_lock_file", .inject = "flock:1:ENOLCK", .laid = at_name::fifo, .status = 1,
         .err = planted("a FIFO or device")},
        {.name = "directory_at_the_lock_file", .inject = "flock:1:ENOLCK", .laid = at_name::directory, .status = 1,
         .err = planted("a directory")},
        {.name = "both_refused_with_a_record", .inject = "flock:1:ENOLCK,lock:1:ENOLCK", .record = true, .status = 1,
         .err = "pcdconv: result/.pcdconv-7-3.pass: cannot finish the earlier run's replace without a lock on result "
                "(No locks available): nothing is changed; run again where result can be locked\n",
         .lock_mode = 0664},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        dir.write("result/.pcdconv-1-1.tmp", "left by a killed run");
        if (c.record) {
            dir.write("result/.pcdconv-7-3.pass", "pcdconv pass 1 inode\n");
            fs::permissions(dir.at("result/.pcdconv-7-3.pass"), fs::perms::owner_read | fs::perms::owner_write);
        }
        const std::string lock = dir.at("result/.pcdconv.lock");
        int held = -1;
        switch (c.laid) {
        case at_name::nothing: break;
        case at_name::private_file:
            dir.write("result/.pcdconv.lock", "");
            fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
            break;
        case at_name::link: fs::create_symlink("../made-through-a-link", lock); break;
        case at_name::fifo: ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); break;
        case at_name::directory: fs::create_directory(lock); break;
        case at_name::held_by_the_parent: {
            held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
            ASSERT_EQ(::fchmod(held, 0664), 0);
            struct flock l = {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held, F_SETLK, &l), 0) << c.name;
            break;
        }
        }
        struct stat was = {};
        ::lstat(lock.c_str(), &was);
        auto p = dir.start({.inject = c.inject, .umask = c.umask});
        const bool ended = p.ends_unread(20000);
        if (!ended) p.signal(SIGKILL);
        auto r = p.wait();
        if (held >= 0) ::close(held);
        EXPECT_TRUE(ended) << c.name << ": the run hangs\n" << r.shown;
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        EXPECT_EQ(fs::exists(dir.at("result/.pcdconv-1-1.tmp")), !c.swept) << c.name << "\n" << r.shown;
        EXPECT_EQ(fs::exists(dir.at("result/.pcdconv-7-3.pass")), c.record) << c.name;
        EXPECT_FALSE(fs::exists(dir.at("made-through-a-link"))) << c.name;
        struct stat st = {};
        const bool there = ::lstat(lock.c_str(), &st) == 0;
        if (c.lock_mode != 0) {
            // The lock file, made where the directory cannot be locked, stays by design.
            EXPECT_TRUE(there && S_ISREG(st.st_mode) && (st.st_mode & 07777) == c.lock_mode)
                << c.name << ": the lock file's mode is " << std::oct << (st.st_mode & 07777);
        } else if (c.laid != at_name::nothing) {
            EXPECT_TRUE(there && st.st_ino == was.st_ino && st.st_mode == was.st_mode) << c.name << ": left as it is";
        } else {
            EXPECT_FALSE(there) << c.name;
        }
        if (c.status == 0) {
            EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << c.name << "\n" << r.shown;
        } else {
            EXPECT_FALSE(fs::exists(dir.at("result/zipmap.pcd"))) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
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
