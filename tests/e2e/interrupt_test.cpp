// What a failure or an interrupt leaves: step 1 publishes its 47 files only
// when its whole input has been read, and a run ended by SIGINT, SIGTERM or
// SIGHUP removes its temporary files and leaves every output either as it
// was or complete. The interrupts come at points the run is made to wait at,
// with FIFOs, never after a guessed time.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "records/ken_tbl.h"

namespace fs = std::filesystem;

namespace {

bool has_temporary(const work_dir& dir) { return !temporaries_in(dir).empty(); }

void expect_no_temporary(const work_dir& dir, const std::string& what) { EXPECT_FALSE(has_run_files(dir)) << what; }

void put(int fd, const std::string& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

// The fixture with Hokkaido's record split around Aomori's: two stretches.
std::string ungrouped() {
    const auto all = fixture_ken_all();
    const auto rest = all.substr(all.find(ken_record_of(2, fixture_zip(2))));
    return ken_record_of(0, fixture_zip(0)) + ken_record_of(1, fixture_zip(1)) + ken_record_of(0, "0600002") + rest;
}

TEST(StepOnePublishing, AllOrNothingTable) {
    const std::string bad = "short,record\r\n";
    const auto all = fixture_ken_all();
    const auto last = all.rfind(ken_record_of(46, fixture_zip(46)));
    struct {
        const char* name;
        std::string ken_all;
        const char* directory_at;  // a directory in place of this prefecture file
        int status;
        std::string err;
    } cases[] = {
        {"ungrouped_then_a_fault", ungrouped() + bad, nullptr, 1,
         "pcdconv: ken_all.csv:49: record has 2 fields, the published layout has 15\n"},
        {"grouped_with_a_fault_in_its_last_prefecture", all.substr(0, last) + ken_record_of(46, fixture_zip(46)) + bad +
                                                            ken_record_of(46, "9000002"),
         nullptr, 1, "pcdconv: ken_all.csv:48: record has 2 fields, the published layout has 15\n"},
        {"directory_where_a_file_goes", all, "okinawa.pcd", 1,
         "pcdconv: result/okinawa.pcd: cannot replace the earlier file: Is a directory\n"},
        {"ungrouped_without_a_fault", ungrouped(), nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        auto before = lay_earlier_outputs(dir);
        dir.write("ken_all.csv", c.ken_all);
        if (c.directory_at) {
            fs::remove(dir.at(std::string("result/") + c.directory_at));
            fs::create_directory(dir.at(std::string("result/") + c.directory_at));
            before.erase(c.directory_at);
        }
        auto r = dir.run();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        expect_no_temporary(dir, c.name);
        if (c.status) {
            if (c.directory_at) {
                EXPECT_TRUE(fs::is_directory(dir.at(std::string("result/") + c.directory_at))) << c.name;
                for (const auto& [name, bytes] : before) EXPECT_EQ(dir.read("result/" + name), bytes) << c.name;
            } else {
                expect_left_by_failed_step1(dir, r, c.name, before);
            }
        } else {
            // Every record in its file, in input order.
            EXPECT_EQ(dir.read(result_file_of(0)), ken_line_of(0, fixture_zip(0)) + ken_line_of(0, "0600002")) << c.name;
            for (int i = 1; i < int(ken_tbl.size()); ++i)
                EXPECT_EQ(dir.read(result_file_of(i)), fixture_ken_file(i)) << result_file_of(i) << ": " << c.name;
        }
    }
}

// The temporary file of a prefecture that has gone when the prefecture comes
// back is a failure, never a fresh start that would drop its first stretch.
// Descriptors for one output only (ulimit -n 6): Hokkaido's file is closed
// when Aomori's opens, and opened again by name when Hokkaido comes back.
TEST(StepOnePublishing, TemporaryFileGoneBetweenStretches) {
    if (windows_target()) GTEST_SKIP() << "FIFOs are a POSIX matter";
    if (emulated()) GTEST_SKIP() << "an emulator holds descriptors of its own";
    work_dir dir;
    lay_fixture(dir);
    const auto before = lay_earlier_outputs(dir);
    fs::remove(dir.at("ken_all.csv"));
    ASSERT_EQ(::mkfifo(dir.at("ken_all.csv").c_str(), 0600), 0);
    auto run = dir.start({.open_files_limit = 6});
    int fd = fifo_writer(dir.at("ken_all.csv"));
    ASSERT_GE(fd, 0);
    put(fd, ken_record_of(0, fixture_zip(0)));
    std::string hokkaido_temp;
    ASSERT_TRUE(wait_until([&] {
        const auto temps = temporaries_in(dir);
        if (!temps.empty()) hokkaido_temp = temps[0];
        return !hokkaido_temp.empty();
    }));
    put(fd, ken_record_of(1, fixture_zip(1)));
    ASSERT_TRUE(wait_until([&] { return temporaries_in(dir).size() == 2; }));  // Aomori's has come
    fs::remove(dir.at("result/" + hokkaido_temp));
    put(fd, ken_record_of(0, "0600002"));
    ::close(fd);
    auto r = run.wait();
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.err, console("pcdconv: result/hokkaido.pcd: cannot reopen the part written before: No such file or "
                             "directory\n")) << r.shown;
    expect_left_by_failed_step1(dir, r, "temporary_file_gone", before);
}

// True once the process has stopped itself (the injector's hold).
bool stopped(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// SIGINT, SIGTERM and SIGHUP in each step. The run ends by that signal, as
// an uncaught one would end it, with no temporary file left and every
// output as it was or complete.
TEST(Interrupts, EachSignalInEachStepTable) {
    if (windows_target() || emulated()) GTEST_SKIP() << "an emulator stands between the signal and the program";
    enum step { reading_addresses = 1, opening_offices, reading_back, writing_the_console };
    // Four times the fixture's addresses: 188 stretches, a console of more
    // than the 4 KiB pipe holds and less than one block of the console.
    const std::string four_times = fixture_ken_all() + fixture_ken_all() + fixture_ken_all() + fixture_ken_all();
    const std::size_t console_size = fixture_stdout().size() + 3 * fixture_step1_stdout().size();
    ASSERT_GT(console_size, 4096u);
    ASSERT_LT(console_size, 16u * 1024);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        for (step at : {reading_addresses, opening_offices, reading_back, writing_the_console}) {
            const std::string name = std::string(strsignal(sig)) + " in step " + std::to_string(at);
            work_dir dir;
            lay_fixture(dir);
            lay_earlier_outputs(dir);
            int fd = -1;
            std::optional<running> run;
            if (at == reading_addresses) {
                fs::remove(dir.at("ken_all.csv"));
                ASSERT_EQ(::mkfifo(dir.at("ken_all.csv").c_str(), 0600), 0);
                run.emplace(dir.start());
                fd = fifo_writer(dir.at("ken_all.csv"));
                ASSERT_GE(fd, 0) << name;
                put(fd, fixture_ken_all().substr(0, fixture_ken_all().size() / 2));  // half of it
                ASSERT_TRUE(wait_until([&] { return has_temporary(dir); })) << name;
            } else if (at == opening_offices) {
                fs::remove(dir.at("Jigyosyo.csv"));
                ASSERT_EQ(::mkfifo(dir.at("Jigyosyo.csv").c_str(), 0600), 0);  // never opened for writing
                run.emplace(dir.start());
                ASSERT_TRUE(wait_until([&] { return dir.read(result_file_of(46)) == fixture_ken_file(46) && !has_temporary(dir); }))
                    << name;
            } else if (at == writing_the_console) {
                // Every file is in place; the console's last block waits for a reader.
                dir.write("ken_all.csv", four_times);
                run.emplace(dir.start({.small_stdout_pipe = true}));
                ASSERT_TRUE(wait_until([&] { return dir.read("result/zipmap.pcd") == fixture_zipmap() && !has_temporary(dir); }))
                    << name;
            } else {
                // Okinawa has no record, so its file is read back as found:
                // the run is held as it opens it, and signalled there.
                if (!injector()) continue;
                const auto all = fixture_ken_all();
                dir.write("ken_all.csv", all.substr(0, all.find(ken_record_of(46, fixture_zip(46)))));
                run.emplace(dir.start({.inject = "open@*/" + result_file_of(46).substr(7) + ":1:hold"}));
                ASSERT_TRUE(wait_until([&] { return stopped(run->pid()); })) << name;
                ASSERT_EQ(dir.read("result/jigyosyo.pcd"), fixture_jigyosyo_pcd()) << name;
                ASSERT_TRUE(has_temporary(dir)) << name;
            }
            run->signal(sig);
            if (at == reading_back) run->signal(SIGCONT);
            auto r = run->wait();
            if (fd >= 0) ::close(fd);
            EXPECT_EQ(r.status, 128 + sig) << name << "\n" << r.shown;
            EXPECT_EQ(r.signaled, sig) << name << ": ended by exit, not by the signal\n" << r.shown;
            EXPECT_EQ(r.err, "") << name << "\n" << r.shown;
            expect_no_temporary(dir, name + "\n" + r.shown);
            for (int i = 0; i < 46; ++i) {
                const auto ken_file = fixture_ken_file(i);
                const auto written = at == writing_the_console ? ken_file + ken_file + ken_file + ken_file : ken_file;
                EXPECT_EQ(dir.read(result_file_of(i)), at == reading_addresses ? earlier : written) << name;
            }
            EXPECT_EQ(dir.read("result/jigyosyo.pcd"), at >= reading_back ? fixture_jigyosyo_pcd() : earlier) << name;
            EXPECT_EQ(dir.read("result/zipmap.pcd"), at == writing_the_console ? fixture_zipmap() : earlier) << name;
        }
}

// Signals around a run that waits for its business-office file (a FIFO)
// after step 1 has published: which one ends it, one blocked at start, and
// a console that an unread pipe would hold up.
TEST(Interrupts, WhileWaitingInStepTwoTable) {
    if (windows_target() || emulated()) GTEST_SKIP() << "an emulator stands between the signal and the program";
    std::string eight_times;
    for (int i = 0; i < 8; ++i) eight_times += fixture_ken_all();
    enum class then { ends_by_signal, finishes };
    struct {
        const char* name;
        std::string ken_all;
        run_options opt;
        std::vector<int> sent;  // in this order, while the run is stopped
        bool feed;              // the business-office file is written after the signals
        then after;
        int sig;                // what ends it
    } cases[] = {
        // The first interrupt is the one the run ends by.
        {"second_interrupt_does_not_replace_the_first", fixture_ken_all(), {}, {SIGINT, SIGTERM}, false,
         then::ends_by_signal, SIGINT},
        {"one_interrupt", fixture_ken_all(), {}, {SIGTERM}, false, then::ends_by_signal, SIGTERM},
        // Blocked at start, it stays blocked after each publishing: the run finishes.
        {"blocked_at_start_stays_blocked", fixture_ken_all(), {.blocked_signals = {SIGTERM}}, {SIGTERM}, true,
         then::finishes, 0},
        // More console than the unread pipe holds: after the interrupt it is not written, the run ends at once.
        {"console_not_written_after_an_interrupt", eight_times, {.small_stdout_pipe = true}, {SIGINT}, false,
         then::ends_by_signal, SIGINT},
    };
    ASSERT_GT(fixture_step1_stdout().size() * 8, 4096u);  // and less than the console's 16 KiB buffer
    ASSERT_LT(fixture_step1_stdout().size() * 8, 16u * 1024);
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        dir.write("ken_all.csv", c.ken_all);
        fs::remove(dir.at("Jigyosyo.csv"));
        ASSERT_EQ(::mkfifo(dir.at("Jigyosyo.csv").c_str(), 0600), 0);
        auto run = dir.start(c.opt);
        std::string okinawa;
        for (std::size_t i = 0; i < c.ken_all.size() / fixture_ken_all().size(); ++i) okinawa += fixture_ken_file(46);
        ASSERT_TRUE(wait_until([&] { return dir.read(result_file_of(46)) == okinawa && !has_temporary(dir); })) << c.name;
        run.signal(SIGSTOP);
        for (int sig : c.sent) run.signal(sig);
        run.signal(SIGCONT);
        if (c.feed) {
            int fd = fifo_writer(dir.at("Jigyosyo.csv"));
            ASSERT_GE(fd, 0) << c.name;
            put(fd, fixture_jigyosyo());
            ::close(fd);
        }
        if (c.opt.small_stdout_pipe) {
            EXPECT_TRUE(run.ends_unread(5000)) << c.name << ": still writing its console";
        }
        auto r = run.wait();
        EXPECT_EQ(r.signaled, c.sig) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, "") << c.name << "\n" << r.shown;
        expect_no_temporary(dir, c.name + std::string("\n") + r.shown);
        if (c.after == then::finishes) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.shown;
            EXPECT_EQ(r.out, fixture_stdout()) << c.name << "\n" << r.shown;
            EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << c.name;
        } else {
            EXPECT_EQ(dir.read("result/jigyosyo.pcd"), earlier) << c.name;
            EXPECT_EQ(dir.read("result/zipmap.pcd"), earlier) << c.name;
        }
    }
}

// Under nohup, or started in the background by a shell without job
// control, an interrupt is ignored from the start and stays so.
TEST(Interrupts, SignalIgnoredAtStartStaysIgnored) {
    if (windows_target() || emulated()) GTEST_SKIP() << "an emulator stands between the signal and the program";
    for (int sig : {SIGINT, SIGHUP}) {
        work_dir dir;
        lay_fixture(dir);
        fs::remove(dir.at("Jigyosyo.csv"));
        ASSERT_EQ(::mkfifo(dir.at("Jigyosyo.csv").c_str(), 0600), 0);
        auto run = dir.start({.ignored_signals = {sig}});
        ASSERT_TRUE(wait_until([&] { return dir.read(result_file_of(46)) == fixture_ken_file(46) && !has_temporary(dir); }));
        run.signal(sig);
        int fd = fifo_writer(dir.at("Jigyosyo.csv"));
        ASSERT_GE(fd, 0);
        put(fd, fixture_jigyosyo());
        ::close(fd);
        auto r = run.wait();
        EXPECT_EQ(r.status, 0) << strsignal(sig) << "\n" << r.shown;
        EXPECT_EQ(r.out, console(fixture_stdout())) << r.shown;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << r.shown;
    }
}

}  // namespace
