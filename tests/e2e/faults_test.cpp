// Faults from outside the program: a full disk in each step, an input that
// cannot be read, no directory to write into. Whatever fails, every earlier
// output is either intact or completely replaced, and no temporary file is
// left in result.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include <cstdio>

#include "fixture.h"
#include "records/ken_tbl.h"
#include "text/file_sum64.h"

namespace fs = std::filesystem;

namespace {

void expect_no_temporary(const work_dir& dir, const run_result& r, const char* name) {
    EXPECT_FALSE(has_run_files(dir)) << name << "\n" << r.shown;
}

// A file-size limit applies to each file on its own, so each case makes the
// step under test write the largest file of the run.
TEST(FullDisk, EveryStepTable) {
    if (windows_target()) GTEST_SKIP() << "under Wine a file-size limit also stops Wine's own server";
    constexpr long limit = 12288;  // more than the record of step 1's replace
    // Hokkaido's stretch of n records, then the fixture's other prefectures.
    auto big_hokkaido = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += ken_record("060  ", "0600001", ken_tbl[0].name, city, town);
        return s + fixture_ken_all().substr(fixture_ken_all().find('\n') + 1);
    };
    const std::string many_offices = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += fixture_jigyosyo();
        return s;
    }();
    struct {
        const char* name;
        std::string ken_all, jigyosyo;
        bool lay_many_prefixes;     // prefecture files laid by hand, with a long index
        std::string out_start, err;
        std::string failed_file;    // keeps its earlier content
    } cases[] = {
        // Written when the files are closed, at the end of the input.
        {"prefecture_file", big_hokkaido(400), fixture_jigyosyo(), false, "file=hokkaido.pcd\n",
         "pcdconv: result/hokkaido.pcd: write error: File too large\n", "hokkaido.pcd"},
        // Written when its stretch ends, too long to wait in a buffer of its own.
        {"prefecture_file_at_the_end_of_its_stretch", big_hokkaido(1000), fixture_jigyosyo(), false,
         "file=hokkaido.pcd\n", "pcdconv: result/hokkaido.pcd: write error: File too large\n", "hokkaido.pcd"},
        // Written within its stretch, when the block is full.
        {"prefecture_file_within_its_stretch", big_hokkaido(20000), fixture_jigyosyo(), false,
         "file=hokkaido.pcd\n", "pcdconv: result/hokkaido.pcd: write error: File too large\n", "hokkaido.pcd"},
        {"business_office_file", fixture_ken_all(), many_offices, false, fixture_step1_stdout(),
         "pcdconv: result/jigyosyo.pcd: write error: File too large\n", "jigyosyo.pcd"},
        {"conversion_db_file", "", fixture_jigyosyo(), true, "file=result/hokkaido.pcd\n",
         empty_ken_all_said + "pcdconv: result/zipmap.pcd: write error: File too large\n", "zipmap.pcd"},
    };
    for (const auto& c : cases) {
        work_dir dir;
        dir.write("ken_all.csv", c.ken_all);
        dir.write("Jigyosyo.csv", c.jigyosyo);
        lay_earlier_outputs(dir);
        if (c.lay_many_prefixes)
            for (int i = 0; i < int(ken_tbl.size()); ++i) {
                std::string lines;
                for (int p = 0; p < 20; ++p) lines += std::to_string(100 + 20 * i + p) + "\r\n";
                dir.write(result_file_of(i), lines);
            }
        auto r = dir.run({.file_size_limit = limit});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out.substr(0, console(c.out_start).size()), console(c.out_start)) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/" + c.failed_file), earlier) << c.name;
        EXPECT_EQ(dir.result_names().size(), run_outputs().size()) << c.name << "\n" << r.shown;
        expect_no_temporary(dir, r, c.name);
    }
}

// Step 2 builds each line in its file's buffer, which is written out when
// it has too little room left for a line. A record that stops the step, by
// its fault or because it is not a whole line, takes no room: it does not
// have the buffer written out, and a write that would fail there is not
// what the step says. Here the room runs out at record 2613.
TEST(WriteFails, RecordThatStopsStepTwoWritesNothingOutTable) {
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    const std::string name(30, 'n'), city(47, 'c');
    const std::string good = office_record(name, ken_tbl[0].name, city, "", "", "0600000", "060  ");
    ASSERT_EQ(17 + name.size() + ken_tbl[0].name.size() + city.size(), 100u);  // its line, CR LF included
    std::string before;
    for (int i = 0; i < 2612; ++i) before += good;
    const struct {
        const char* name;
        std::string last;
        std::string err;
    } cases[] = {
        {"a_record_that_fits_has_the_buffer_written", good,
         "pcdconv: result/jigyosyo.pcd: write error: Input/output error\n"},
        {"a_line_too_long", office_record(std::string(1100, 'n'), ken_tbl[0].name, city, "", "", "0600000", "060  "),
         "pcdconv: Jigyosyo.csv:2613: line longer than 1023 bytes\n"},
        {"a_last_line_cut_short", good.substr(0, good.size() - 2),
         "pcdconv: Jigyosyo.csv:2613: the last line has no line end: the file looks cut short\n"},
        {"a_record_refused", "0,1,2\r\n", "pcdconv: Jigyosyo.csv:2613: record has 3 fields, the published layout has 13\n"},
    };
    for (const auto& c : cases) {
        work_dir dir;
        dir.write("ken_all.csv", fixture_ken_all());
        dir.write("Jigyosyo.csv", before + c.last);
        lay_earlier_outputs(dir);
        auto r = dir.run({.inject = "open@*Jigyosyo.csv:1:mark,>write@*/.pcdconv-*.tmp:1:EIO"});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/jigyosyo.pcd"), earlier) << c.name;
        expect_no_temporary(dir, r, c.name);
    }
}

// An output whose final name is taken by a directory: the step writes it
// whole, then cannot put it in place. The directory stays as it was, and so
// do the outputs of the steps not yet run. Runs on Windows too, where the
// full-disk table cannot.
TEST(ReplaceFails, DirectoryWhereAnOutputGoesTable) {
    // Every final name is looked at before anything is replaced, on Windows too.
    const std::string reason = "Is a directory";
    struct {
        const char* name;
        std::string output;
        std::string out;
    } cases[] = {
        {"business_office_file", "jigyosyo.pcd", fixture_step1_stdout()},
        {"conversion_db_file", "zipmap.pcd", fixture_stdout()},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        fs::remove(dir.at("result/" + c.output));
        fs::create_directory(dir.at("result/" + c.output));
        dir.write("result/" + c.output + "/inside", earlier);
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console(c.out)) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console("pcdconv: result/" + c.output + ": cannot replace the earlier file: " + reason + "\n"))
            << c.name << "\n" << r.shown;
        EXPECT_TRUE(fs::is_directory(dir.at("result/" + c.output))) << c.name;
        EXPECT_EQ(dir.read("result/" + c.output + "/inside"), earlier) << c.name;
        for (int i = 0; i < int(ken_tbl.size()); ++i)
            EXPECT_EQ(dir.read(result_file_of(i)), fixture_ken_file(i)) << c.name;
        if (c.output == "zipmap.pcd") {
            EXPECT_EQ(dir.read("result/jigyosyo.pcd"), fixture_jigyosyo_pcd()) << c.name;
        } else {
            EXPECT_EQ(dir.read("result/zipmap.pcd"), earlier) << c.name;
        }
        EXPECT_EQ(dir.result_names().size(), run_outputs().size()) << c.name << "\n" << r.shown;
        expect_no_temporary(dir, r, c.name);
    }
}

TEST(UnreadableInput, DirectoryInPlaceOfAFileTable) {
    struct {
        const char* name;
        const char* input;
        std::string out;
    } cases[] = {
        {"address_file", "ken_all.csv", ""},
        {"business_office_file", "Jigyosyo.csv", fixture_step1_stdout()},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        fs::remove(dir.at(c.input));
        fs::create_directory(dir.at(c.input));
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console(c.out)) << c.name << "\n" << r.shown;
        // Windows refuses to open a directory as a file; POSIX opens it and refuses to read it.
        std::string err = windows_target() ? "pcdconv: " + std::string(c.input) + ": cannot open: Permission denied\n"
                                           : "pcdconv: " + std::string(c.input) + ": read error: Is a directory\n";
        EXPECT_EQ(r.err, console(err)) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/jigyosyo.pcd"), earlier) << c.name;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), earlier) << c.name;
        expect_no_temporary(dir, r, c.name);
    }
}

// An input padded with Ctrl-Z past the first block that it is read in,
// whose read fails there: the padding is read on to check that nothing but
// Ctrl-Z follows, and a failed read is a read error, never the file's end.
TEST(UnreadableInput, ReadErrorInThePaddingAfterCtrlZTable) {
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    const std::string padding(300 * 1024, '\x1a');
    struct {
        const char* name;
        const char* input;
        std::string bytes;
        bool step1_replaced;  // step 1 ran to its end before the file that fails
    } cases[] = {
        {"address_file", "ken_all.csv", fixture_ken_all() + padding, false},
        {"business_office_file", "Jigyosyo.csv", fixture_jigyosyo() + padding, true},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        dir.write(c.input, c.bytes);
        auto r = dir.run({.inject = "read@" + std::string(c.input) + ":2:EIO"});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        // Step 1 says each file as it is written, before the padding is read.
        EXPECT_EQ(r.out, console(fixture_step1_stdout())) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console("pcdconv: " + std::string(c.input) + ": read error: Input/output error\n"))
            << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read(result_file_of(0)), c.step1_replaced ? fixture_ken_file(0) : earlier) << c.name;
        EXPECT_EQ(dir.read("result/jigyosyo.pcd"), earlier) << c.name;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), earlier) << c.name;
        expect_no_temporary(dir, r, c.name);
    }
}

// A `result` that is no directory takes no lock and draws no word about
// one: step 1 says what is wrong when it cannot create its first file.
TEST(NoOutputDirectory, ResultThatIsNoDirectoryTable) {
    struct {
        const char* name;
        bool link_to_itself;  // else a file
        std::string reason;
    } cases[] = {
        {"a_file", false, windows_target() ? "No such file or directory" : "Not a directory"},
        {"a_link_to_itself", true, "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        if (c.link_to_itself && windows_target()) continue;  // links need privileges there
        work_dir dir(false);
        lay_fixture(dir);
        if (c.link_to_itself) fs::create_symlink("result", dir.at("result"));
        else dir.write("result", earlier);
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console("file=hokkaido.pcd\n\n" + msg_new_ken_open + "=hokkaido.pcd\n")) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console("pcdconv: result/hokkaido.pcd: cannot create: " + c.reason + "\n")) << c.name << "\n" << r.shown;
        if (!c.link_to_itself) {
            EXPECT_EQ(dir.read("result"), earlier) << c.name;
        }
    }
}

// The advice to make result (MissingFiles.CasesTable, no_result) is given
// only where nothing at all stands at its name: not for a link to nowhere,
// on which mkdir would fail, nor for a create that finds no name in a result
// that is there. Step 2's file is told it too, where an empty address file
// had step 1 create nothing.
TEST(NoOutputDirectory, AdviceToMakeItOnlyWhereNothingIsThereTable) {
    const std::string step1_stopped = "file=hokkaido.pcd\n\n" + msg_new_ken_open + "=hokkaido.pcd\n";
    const std::string no_hokkaido = "pcdconv: result/hokkaido.pcd: cannot create: No such file or directory\n";
    enum class at_result { nothing, link_to_nowhere, directory };
    struct {
        const char* name;
        at_result what;
        std::string ken_all;
        std::string inject;  // faults for the injector: the case is skipped without it
        std::string out, err;
    } cases[] = {
        {"nothing_there_in_step_2", at_result::nothing, "", "", "",
         empty_ken_all_said + "pcdconv: result/jigyosyo.pcd: cannot create: No such file or directory; there is no "
                              "directory result: make it first: mkdir result\n"},
        {"link_to_nowhere", at_result::link_to_nowhere, fixture_ken_all(), "", step1_stopped, no_hokkaido},
        {"directory_where_a_create_finds_no_name", at_result::directory, fixture_ken_all(),
         "open@*/.pcdconv-*.tmp:1:ENOENT", step1_stopped, no_hokkaido},
    };
    for (const auto& c : cases) {
        if (c.what == at_result::link_to_nowhere && windows_target()) continue;  // links need privileges there
        if (!c.inject.empty() && !injector()) {
            std::printf("%s skipped: no fault injector in this build\n", c.name);
            continue;
        }
        work_dir dir(c.what == at_result::directory);
        dir.write("ken_all.csv", c.ken_all);
        dir.write("Jigyosyo.csv", fixture_jigyosyo());
        if (c.what == at_result::link_to_nowhere) fs::create_symlink("nowhere", dir.at("result"));
        auto r = dir.run({.inject = c.inject});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console(c.out)) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        EXPECT_FALSE(fs::exists(dir.at("nowhere"))) << c.name;
        if (c.what == at_result::directory) {
            EXPECT_TRUE(dir.result_names().empty()) << c.name << "\n" << r.shown;
        }
    }
}

}  // namespace

namespace {

// Out of memory, wherever the run comes to it: said, status 1, no temporary
// file left and every output whole, as before or as new. Below some limit
// the system's loader fails before the program starts (status 127), and a
// little above it the C++ runtime has had no room for its reserve to throw
// with, before main: it cannot throw at all, not ours either.
TEST(OutOfMemory, AnyLimitTable) {
    if (windows_target() || emulated()) GTEST_SKIP() << "the limit would bind the emulator";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more than any limit here";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more than any limit here";
#endif
#endif
    int said = 0, whole = 0, said_after_text = 0;
    for (long kib = 2048; kib <= 8192; kib += 64) {
        work_dir dir;
        lay_fixture(dir);
        const result_files before = lay_earlier_outputs(dir);
        run_options opt;
        opt.address_space_limit = kib * 1024;
        const auto r = dir.run(opt);
        const std::string name = "limit of " + std::to_string(kib) + " KiB";
        if (r.status == 127 || r.err == "terminate called without an active exception\n") continue;
        std::vector<std::string> names;
        for (const auto& [file, bytes] : before) names.push_back(file);
        EXPECT_EQ(dir.result_names(), names) << name << "\n" << r.shown;
        if (r.status == 0) {
            ++whole;
            EXPECT_EQ(r.err, "") << name << "\n" << r.shown;
            continue;
        }
        ++said;
        EXPECT_EQ(r.status, 1) << name << "\n" << r.shown;
        EXPECT_EQ(r.err, console("pcdconv: out of memory\n")) << name << "\n" << r.shown;
        // The same limit with standard output full: its write error is said too, once there was
        // console text; with both streams in one pipe, the console's lines come before the word.
        {
            work_dir full_dir;
            lay_fixture(full_dir);
            lay_earlier_outputs(full_dir);
            opt.stdout_to_dev_full = true;
            const auto full = full_dir.run(opt);
            opt.stdout_to_dev_full = false;
            if (!r.out.empty()) {
                ++said_after_text;
                EXPECT_EQ(full.err, console("pcdconv: out of memory\npcdconv: standard output: write error: No space left on device\n"))
                    << name << "\n" << full.shown;
            }
            work_dir pipe_dir;
            lay_fixture(pipe_dir);
            lay_earlier_outputs(pipe_dir);
            opt.one_pipe = true;
            const auto piped = pipe_dir.run(opt);
            opt.one_pipe = false;
            EXPECT_EQ(piped.out, r.out + r.err) << name << "\n" << piped.shown;
        }
        for (int row = 0; row < int(ken_tbl.size()); ++row) {
            const std::string bytes = dir.read(result_file_of(row));
            EXPECT_TRUE(bytes == earlier || bytes == fixture_ken_file(row)) << name << ": " << result_file_of(row);
        }
        const std::string office = dir.read("result/jigyosyo.pcd");
        EXPECT_TRUE(office == earlier || office == fixture_jigyosyo_pcd()) << name;
        const std::string zipmap = dir.read("result/zipmap.pcd");
        EXPECT_TRUE(zipmap == earlier || zipmap == fixture_zipmap()) << name;
    }
    EXPECT_GT(said, 0) << "no limit ran the program out of memory";
    EXPECT_GT(whole, 0) << "no limit let the run finish";
    EXPECT_GT(said_after_text, 0) << "no limit ran the program out of memory after it had printed";
}

// What a case leaves in result's outputs.
enum class left {
    unchecked,   // a mix that the next run must finish
    earlier,     // every output as laid
    nothing,     // no file at all (a fresh result)
    step1_new,   // the prefecture files new, the other two as laid
    step2_new,   // the prefecture files and the business-office file new, the conversion DB file as laid
    all_new,     // every output new
};

void expect_left(const work_dir& dir, left what, const std::string& name, const run_result& r) {
    if (what == left::unchecked) return;
    result_files want;
    if (what != left::nothing) {
        // The steps up to this one new, those after it as laid.
        const int new_through = what == left::all_new ? 3 : what == left::step2_new ? 2 : what == left::step1_new ? 1 : 0;
        for (int step = 1; step <= 3; ++step)
            for (const auto& n : outputs_of_step(step)) want[n] = step <= new_through ? fixture_output(n) : earlier;
    }
    result_files got;
    for (const auto& n : dir.result_names())
        if (n[0] != '.') got[n] = dir.read("result/" + n);
    EXPECT_TRUE(got == want) << name << ": " << got.size() << " outputs, not as expected\n" << r.shown;
}

// With no descriptor to spare for listing result (ulimit -n 4: the three
// standard ones and result's own), the run cannot look for an earlier
// run's replace: it says what failed and changes nothing.
TEST(NoOutputDirectory, ResultThatCannotBeListedChangesNothing) {
    if (emulated()) GTEST_SKIP() << "an emulator holds descriptors of its own";
    work_dir dir;
    lay_fixture(dir);
    lay_earlier_outputs(dir);
    auto r = dir.run({.open_files_limit = 4});
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.err, "pcdconv: result: cannot read the directory: Too many open files\n") << r.shown;
    EXPECT_EQ(r.out, "") << r.shown;
    expect_left(dir, left::earlier, "no_descriptor_to_spare", r);
    EXPECT_FALSE(has_run_files(dir)) << r.shown;
}

// Faults of single system calls, made by the fault injector, in the replace
// that ends each step and in what the next run does with what it left.
// After the faulted run comes a run without the address file: it finishes
// an earlier replace (or says why it cannot), sweeps, and fails at once.
TEST(ReplaceFails, InjectedFaultsTable) {
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    const std::string no_input = "pcdconv: ken_all.csv: cannot open: No such file or directory\n";
    const std::string file1(ken_tbl[0].file), file2(ken_tbl[1].file), file3(ken_tbl[2].file);
    const std::string file5(ken_tbl[4].file), file20(ken_tbl[19].file), file30(ken_tbl[29].file);
    const std::string put_back = "pcdconv: result: a new file of the earlier run's replace is missing or cut short: "
                                 "the earlier files are put back\n";
    struct {
        const char* name;
        bool fresh;           // result starts empty, else with the earlier outputs
        std::string inject;
        int status;
        std::string err;
        left after;
        const char* cut;      // emptied before the next run
        std::string next_inject;
        int next_status;
        std::string next_err;
        left after_next;
        bool hidden_stays;    // a record and its files stay after the next run
    } cases[] = {
        // A later file that fails takes back one that had no earlier version.
        {"no_earlier_version_taken_back", true, "rename@*/" + file20 + ":1:EIO", 1,
         "pcdconv: result/" + file20 + ": cannot replace the earlier file: Input/output error\n", left::nothing,
         nullptr, "", 1, no_input, left::nothing, false},
        {"reason_of_the_failed_replace", false, "swap@*/" + file5 + ":1:EROFS", 1,
         "pcdconv: result/" + file5 + ": cannot replace the earlier file: Read-only file system\n", left::earlier,
         nullptr, "", 1, no_input, left::earlier, false},
        // Without the exchange, step 2's earlier file steps aside, and back when the new one cannot follow.
        {"no_exchange_earlier_file_moved_back", false, "swap:1:EINVAL+,rename@*/jigyosyo.pcd:2:EIO", 1,
         "pcdconv: result/jigyosyo.pcd: cannot replace the earlier file: Input/output error\n", left::step1_new,
         nullptr, "", 1, no_input, left::step1_new, false},
        // Without the exchange, Iwate's earlier file cannot step aside, or Iwate's new file cannot follow it:
        // said with its reason, and the files before it put back, each earlier file at its name again.
        {"no_exchange_set_aside_fails", false, "swap:1:EINVAL+,rename@*/" + file3 + ":1:EROFS", 1,
         "pcdconv: result/" + file3 + ": cannot replace the earlier file: Read-only file system\n", left::earlier,
         nullptr, "", 1, no_input, left::earlier, false},
        {"no_exchange_put_back_in_order", false, "swap:1:EINVAL+,rename@*/" + file3 + ":2:EIO", 1,
         "pcdconv: result/" + file3 + ": cannot replace the earlier file: Input/output error\n", left::earlier,
         nullptr, "", 1, no_input, left::earlier, false},
        {"no_exchange_replaces_everything", false, "swap:1:EINVAL+", 0, "", left::all_new, nullptr, "", 1, no_input,
         left::all_new, false},
        // ... and where it cannot step back either, the reason said is the failed replace's.
        {"no_exchange_earlier_file_cannot_move_back", false,
         "swap:1:EINVAL+,rename@*/jigyosyo.pcd:2:EIO,rename@*/jigyosyo.pcd:3:EROFS", 1,
         "pcdconv: result: 1 of 1 files are new and could not be put back: Input/output error; the next run "
         "finishes the replace\n",
         left::unchecked, nullptr, "", 1, no_input, left::unchecked, false},
        // The record cannot be written: nothing is replaced, and neither it nor a temporary file stays.
        {"record_cannot_be_written", false, "write@*.pass:1:EIO", 1,
         "pcdconv: result: cannot write the record of the replace: Input/output error\n", left::earlier, nullptr, "",
         1, no_input, left::earlier, false},
        // A clean-up after the failure that fails too leaves the failure's reason.
        {"record_cannot_be_written_nor_closed", false, "write@*.pass:1:EIO,close@*.pass:1:EROFS", 1,
         "pcdconv: result: cannot write the record of the replace: Input/output error\n", left::earlier, nullptr, "",
         1, no_input, left::earlier, false},
        {"record_cannot_be_written_nor_removed", false, "write@*.pass:1:EIO,unlink@*.pass:1:EROFS", 1,
         "pcdconv: result: cannot write the record of the replace: Input/output error\n", left::unchecked, nullptr,
         "", 1, "pcdconv: result/RECORD: the record of an earlier replace is cut short: removed\n" + no_input,
         left::earlier, false},
        {"new_file_cannot_be_looked_at_twice", false, "stat@*/.pcdconv-*.tmp:1:EIO,lstat@*/.pcdconv-*.tmp:1:EROFS",
         1, "pcdconv: result/hokkaido.pcd: cannot create: Input/output error\n", left::unchecked, nullptr, "", 1,
         no_input, left::earlier, false},
        {"close_error_fails_the_step", false, "close@*/.pcdconv-*.tmp:1:EIO", 1,
         "pcdconv: result/hokkaido.pcd: write error: Input/output error\n", left::earlier, nullptr, "", 1, no_input,
         left::earlier, false},
        // The close of step 2's and of step 3's file: the first temporary file closed once step 2 has
        // opened its input, and once step 3 has opened the first prefecture file it reads back.
        {"close_error_fails_step_2", false, "open@*Jigyosyo.csv:1:mark,>close@*/.pcdconv-*.tmp:1:EIO",
         1, "pcdconv: result/jigyosyo.pcd: write error: Input/output error\n", left::step1_new, nullptr, "", 1,
         no_input, left::step1_new, false},
        {"close_error_fails_step_3", false, "open@*/hokkaido.pcd:1:mark,>close@*/.pcdconv-*.tmp:1:EIO",
         1, "pcdconv: result/zipmap.pcd: write error: Input/output error\n", left::step2_new, nullptr, "", 1,
         no_input, left::step2_new, false},
        // A look at a new file before the pass that fails, and a record that cannot be closed: nothing is replaced.
        {"look_at_a_new_file_fails", false, "lstat@*/.pcdconv-*.tmp:1:EIO", 1,
         "pcdconv: result/hokkaido.pcd: cannot replace the earlier file: Input/output error\n", left::earlier, nullptr,
         "", 1, no_input, left::earlier, false},
        {"record_cannot_be_closed", false, "close@*.pass:1:EIO", 1,
         "pcdconv: result: cannot write the record of the replace: Input/output error\n", left::earlier, nullptr, "",
         1, no_input, left::earlier, false},
        // Every new file, the record and the directory on disk before the first replace: a sync that
        // fails there fails the step, nothing replaced.
        {"file_sync_fails", false, "sync@*/.pcdconv-*.tmp:1:EIO", 1,
         "pcdconv: result/hokkaido.pcd: cannot sync: Input/output error\n", left::earlier, nullptr, "", 1, no_input,
         left::earlier, false},
        {"record_sync_fails", false, "sync@*.pass:1:EIO", 1,
         "pcdconv: result: cannot write the record of the replace: Input/output error\n", left::earlier, nullptr, "",
         1, no_input, left::earlier, false},
        {"directory_sync_before_the_pass_fails", false, "sync@result:1:EIO", 1,
         "pcdconv: result: cannot sync: Input/output error\n", left::earlier, nullptr, "", 1, no_input,
         left::earlier, false},
        {"directory_sync_before_the_pass_fails_and_the_record_stays", false, "sync@result:1:EIO,unlink@*.pass:1:EROFS",
         1, "pcdconv: result: cannot sync: Input/output error\n", left::unchecked, nullptr, "", 1, put_back + no_input,
         left::earlier, false},
        // After the last replace: the new files stand, the record and the earlier copies stay until the
        // next run, which finishes the replace.
        {"directory_sync_after_the_pass_fails", false, "sync@result:2:EIO", 1,
         "pcdconv: result: cannot sync: Input/output error; the record of the replace stays, and the next run "
         "finishes the replace\n",
         left::unchecked, nullptr, "", 1, no_input, left::step1_new, false},
        // A replace that failed, put back, and then names that cannot be synced: both said, in that order.
        {"replace_fails_then_the_names_cannot_be_synced", true, "rename@*/" + file20 + ":1:EIO,sync@result:2:EIO", 1,
         "pcdconv: result/" + file20 + ": cannot replace the earlier file: Input/output error\n"
         "pcdconv: result: cannot sync: Input/output error; the record of the replace stays, and the next run "
         "finishes the replace\n",
         left::unchecked, nullptr, "", 1, no_input, left::unchecked, false},
        // A file system that cannot sync a directory: said once, and the run goes on.
        {"directory_sync_unsupported", false, "sync@result:1:EINVAL+", 0,
         "pcdconv: result: this file system cannot write the directory's names to disk in order: after a power cut "
         "the next run keeps every copy it cannot prove extra\n",
         left::all_new, nullptr, "", 1, no_input, left::all_new, false},
        // A mode that cannot be given fails the step; a file system that keeps no modes (EPERM) does not.
        {"mode_cannot_be_set", false, "chmod@*/.pcdconv-*.tmp:1:EIO", 1,
         "pcdconv: result/hokkaido.pcd: cannot set the mode: Input/output error\n", left::earlier, nullptr, "", 1,
         no_input, left::earlier, false},
        {"file_system_without_modes", false, "chmod:1:EPERM+", 0, "", left::all_new, nullptr, "", 1, no_input,
         left::all_new, false},
        // SIGTERM at the first look before step 1's replace: nothing is replaced.
        {"interrupt_before_the_pass", false, "lstat@*/.pcdconv-*.tmp:1:term", 128 + SIGTERM, "", left::earlier, nullptr, "", 1,
         no_input, left::earlier, false},
        // SIGTERM at the close of step 1's record, the last call before the pass.
        {"interrupt_after_the_record", false, "close@*.pass:1:term", 128 + SIGTERM, "", left::earlier, nullptr, "", 1,
         no_input, left::earlier, false},
        {"interrupted_call_tried_again_lock", false, "flock:1:EINTR", 0, "", left::all_new, nullptr, "", 1, no_input,
         left::all_new, false},
        {"interrupted_call_tried_again_swap", false, "swap@*/" + file1 + ":1:EINTR", 0, "", left::all_new, nullptr, "", 1, no_input,
         left::all_new, false},
        {"interrupted_call_tried_again_rename", true, "rename@*/" + file1 + ":1:EINTR", 0, "", left::all_new, nullptr, "", 1,
         no_input, left::all_new, false},
        {"interrupted_call_tried_again_unlink", false, "unlink@*/.pcdconv-*.tmp:1:EINTR", 0, "", left::all_new, nullptr, "", 1,
         no_input, left::all_new, false},
        {"interrupted_call_tried_again_file_open", false, "open@*/.pcdconv-*.tmp:1:EINTR", 0, "", left::all_new,
         nullptr, "", 1, no_input, left::all_new, false},
        {"interrupted_call_tried_again_input_read", false, "read@ken_all.csv:1:EINTR", 0, "", left::all_new, nullptr,
         "", 1, no_input, left::all_new, false},
        {"interrupted_call_tried_again_write", false, "write@*/.pcdconv-*.tmp:1:EINTR", 0, "", left::all_new, nullptr,
         "", 1, no_input, left::all_new, false},
        {"interrupted_call_tried_again_record_write", false, "write@*.pass:1:EINTR", 0, "", left::all_new, nullptr,
         "", 1, no_input, left::all_new, false},
        // The system's table of open files full: the oldest file of the run is closed, and the open tried again.
        {"system_out_of_open_files", false, "open@*/.pcdconv-*.tmp:2:ENFILE", 0, "", left::all_new, nullptr, "", 1,
         no_input, left::all_new, false},
        {"interrupted_call_tried_again_directory_open", false, "open@result/.:1:EINTR", 0, "", left::all_new, nullptr, "",
         1, no_input, left::all_new, false},
        {"interrupted_call_tried_again_directory_read", false, "dirread@result/.:1:EINTR", 0, "", left::all_new, nullptr, "",
         1, no_input, left::all_new, false},
        // A record that cannot be looked for might be there: nothing is swept, nothing is written.
        {"directory_unreadable_at_the_start", false, "dirread@result/.:1:EIO", 1,
         "pcdconv: result: cannot read the directory: Input/output error\n", left::earlier, nullptr, "",
         1, no_input, left::earlier, false},
        // The outputs are right; the earlier copy that stays is said, and swept by the next run. Hokkaido's
        // earlier copy is at the name of the run's first temporary file.
        {"earlier_copy_not_removed", false, "unlink@*/.pcdconv-*-1.tmp:1:EIO", 0,
         "pcdconv: result/hokkaido.pcd: cannot remove the earlier file: Input/output error\n", left::all_new, nullptr,
         "", 1, no_input, left::all_new, false},
        // Iwate's file cannot replace the earlier one, and the files before it cannot be put back:
        // each call named by the file it hits, the second exchange of a name being its put-back.
        {"put_back_fails", false,
         "swap@*/" + file3 + ":1:EROFS,swap@*/" + file1 + ":2:EROFS,swap@*/" + file2 + ":2:EROFS", 1,
         "pcdconv: result: 2 of " + std::to_string(ken_files().size()) +
             " files are new and could not be put back: Read-only file system; the next run finishes the replace\n",
         left::unchecked, nullptr, "", 1, no_input, left::step1_new, false},
        // Only the first file's put-back fails: the second is put back all the same.
        {"put_back_fails_for_one", false, "swap@*/" + file3 + ":1:EROFS,swap@*/" + file1 + ":2:EROFS", 1,
         "pcdconv: result: 1 of " + std::to_string(ken_files().size()) +
             " files are new and could not be put back: Read-only file system; the next run finishes the replace\n",
         left::unchecked, nullptr, "", 1, no_input, left::step1_new, false},
        // A signal that ends the process waits for the end of the pass.
        {"signal_in_the_pass_waits", false, "swap@*/" + file20 + ":1:quit", 128 + SIGQUIT, "", left::step1_new, nullptr, "", 1,
         no_input, left::step1_new, false},
        {"killed_in_the_pass", false, "swap@*/" + file20 + ":1:kill", 128 + SIGKILL, "", left::unchecked, nullptr, "", 1, no_input,
         left::step1_new, false},
        {"killed_in_the_pass_then_a_new_file_cut_short", false, "swap@*/" + file20 + ":1:kill", 128 + SIGKILL, "", left::unchecked,
         "hokkaido.pcd", "", 1, put_back + no_input, left::earlier, false},
        {"killed_in_the_pass_next_run_on_read_only", false, "swap@*/" + file20 + ":1:kill", 128 + SIGKILL, "", left::unchecked,
         nullptr, "swap:1:EROFS+", 1, "pcdconv: result: cannot finish the earlier run's replace: Read-only file system\n",
         left::unchecked, true},
        // A record that cannot be read is no record cut short: the next run leaves it and every copy.
        // The next run finishes the replace with signals held: SIGQUIT in its pass ends it after the pass,
        // every file new; what is left is swept by the run after.
        {"killed_in_the_pass_next_run_finishes_before_a_signal", false, "swap@*/" + file20 + ":1:kill", 128 + SIGKILL,
         "", left::unchecked, nullptr, "swap@*/" + file30 + ":1:quit", 128 + SIGQUIT, "", left::step1_new, true},
        {"killed_in_the_pass_record_unreadable", false, "swap@*/" + file20 + ":1:kill", 128 + SIGKILL, "",
         left::unchecked, nullptr, "read@*.pass:1:EIO", 1,
         "pcdconv: result: cannot finish the earlier run's replace: Input/output error\n", left::unchecked, true},
        {"killed_in_the_pass_next_run_without_the_lock", false, "swap@*/" + file20 + ":1:kill", 128 + SIGKILL, "", left::unchecked,
         // A file system that grants no lock at all: any other refusal stops the run before it looks.
         nullptr, "flock:1:ENOLCK,lock:1:ENOLCK", 1,
         "pcdconv: result/RECORD: cannot finish the earlier run's replace without a lock on result (No locks "
         "available): nothing is changed; run again where result can be locked\n",
         left::unchecked, true},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        if (!c.fresh) lay_earlier_outputs(dir);
        auto r = dir.run({.inject = c.inject});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        expect_left(dir, c.after, c.name, r);
        // A run that failed or was interrupted, and kept nothing for the next one, leaves no file of its own.
        if ((r.status == 1 || r.status == 128 + SIGTERM) && c.after != left::unchecked) {
            EXPECT_FALSE(has_run_files(dir)) << c.name << ": a file of the run stays\n" << r.shown;
        }
        if (c.cut) dir.write("result/" + std::string(c.cut), "");
        fs::remove(dir.at("ken_all.csv"));
        // RECORD in a message stands for the record's name, which carries the faulted run's number.
        std::string next_err = c.next_err;
        if (auto at = next_err.find("RECORD"); at != std::string::npos)
            for (const auto& n : dir.result_names())
                if (n.size() > 5 && n.compare(n.size() - 5, 5, ".pass") == 0) next_err.replace(at, 6, n);
        auto next = dir.run({.inject = c.next_inject});
        EXPECT_EQ(next.status, c.next_status) << c.name << "\n" << next.shown;
        EXPECT_EQ(next.err, next_err) << c.name << "\n" << next.shown;
        expect_left(dir, c.after_next, c.name, next);
        EXPECT_EQ(has_run_files(dir), c.hidden_stays) << c.name << "\n" << next.shown;
        if (c.hidden_stays) {
            EXPECT_EQ(next.out, "") << c.name << ": the run went on\n" << next.shown;
            // Once the file system can be written again, the replace is finished.
            auto last = dir.run();
            EXPECT_EQ(last.err, no_input) << c.name << "\n" << last.shown;
            expect_left(dir, left::step1_new, c.name, last);
            EXPECT_FALSE(has_run_files(dir)) << c.name << "\n" << last.shown;
        }
    }
}

}  // namespace

namespace {

// With descriptors for one output at a time (ulimit -n 6), every
// prefecture file but the last is closed for want of them before the
// input ends: each is opened once more to be synced before the replace,
// so a sync that fails at the 47th file still stops the step.
TEST(ReplaceFails, FilesClosedForWantOfDescriptorsAreSyncedToo) {
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    if (emulated()) GTEST_SKIP() << "an emulator holds descriptors of its own";
    work_dir dir;
    lay_fixture(dir);
    lay_earlier_outputs(dir);
    auto r = dir.run({.open_files_limit = 6,
                      .inject = "sync@*/.pcdconv-*.tmp:" + std::to_string(ken_files().size()) + ":EIO"});
    EXPECT_EQ(r.status, 1) << r.shown;
    const std::string tail = ": cannot sync: Input/output error\n";
    EXPECT_EQ(r.err.substr(0, 16), "pcdconv: result/") << r.shown;
    EXPECT_TRUE(r.err.size() > tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
        << r.shown;
    expect_left(dir, left::earlier, "closed_for_want_of_descriptors", r);
    EXPECT_FALSE(has_run_files(dir)) << r.shown;
}

// Where result's names cannot be synced, a record cut short may belong to a
// replace that had begun: it is kept with the temporary files of its run,
// until a pass of the files it names has ended.
TEST(EarlierReplace, CutShortRecordKeptWhereNamesCannotBeSyncedTable) {
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    const std::string order = "pcdconv: result: this file system cannot write the directory's names to disk in "
                              "order: after a power cut the next run keeps every copy it cannot prove extra\n";
    const std::string kept = "pcdconv: result/.pcdconv-1-9.pass: the record of an earlier replace is cut short: "
                             "kept, with the files it may name\n";
    struct {
        const char* name;
        bool with_input;  // step 1 runs to its end
        std::string err;
        left after;
    } cases[] = {
        {"kept_until_its_step_has_run", false,
         order + kept + "pcdconv: ken_all.csv: cannot open: No such file or directory\n", left::earlier},
        {"removed_once_its_step_has_run", true, order + kept, left::all_new},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        if (!c.with_input) fs::remove(dir.at("ken_all.csv"));
        dir.write("result/.pcdconv-1-1.tmp", "a new file of the run that was cut");
        dir.write("result/.pcdconv-1-9.pass", "pcdconv pass 1 inode\nhokkaido.pcd\t.pcdconv-1-1.tmp\t.pcdconv-1-2.tmp\t"
                                              "12\t34\t0123456789abcdef\t56\t78\t-\nhokk");
        fs::permissions(dir.at("result/.pcdconv-1-9.pass"), fs::perms::owner_read | fs::perms::owner_write);
        auto r = dir.run({.inject = "sync@result:1:EINVAL+"});
        EXPECT_EQ(r.status, c.with_input ? 0 : 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        expect_left(dir, c.after, c.name, r);
        EXPECT_EQ(has_run_files(dir), !c.with_input) << c.name << "\n" << r.shown;
        EXPECT_EQ(fs::exists(dir.at("result/.pcdconv-1-1.tmp")), !c.with_input) << c.name;
    }
}

// A record is trusted only when the runner alone could have written it and
// it names only the outputs and temporary files of its own run: a record
// that would roll Aomori's new file forward, laid by the runner, does so;
// each variation below is left as it is, said, and changes nothing.
TEST(EarlierReplace, RecordTrustedOnlyAsTheRunsOwnTable) {
    if (windows_target()) GTEST_SKIP() << "Windows names files by name, and has neither links nor these modes";
    const std::string no_input = "pcdconv: ken_all.csv: cannot open: No such file or directory\n";
    const std::string rec = "result/.pcdconv-1-9.pass";
    auto left_alone = [&](const std::string& why) {
        return "pcdconv: " + rec + ": not a record of a replace (" + why + "), owned by user " +
               std::to_string(::geteuid()) + ": left as it is; its owner removes it\n" + no_input;
    };
    auto in_doubt = [&](const std::string& why, const std::string& way_out) {
        return "pcdconv: " + rec + ": the record of an earlier replace is in doubt (" + why + "): nothing it names is "
               "moved; " + way_out + ", or a run with both inputs makes its step whole without it\n" + no_input;
    };
    const std::string new2 = "new aomori\r\n";
    enum class change { none, second_link, group_writable, temporary_of_another_run, final_outside, final_not_output,
                        new_file_of_another_user };
    struct {
        const char* name;
        change what;
        std::string err;
        bool rolled;  // Aomori's new file in place, the record gone
    } cases[] = {
        {"the_runners_own", change::none, no_input, true},
        {"a_second_link", change::second_link,
         in_doubt("it has more than one link", "removing every other link to " + rec + " makes it trusted"), false},
        {"writable_by_the_group", change::group_writable,
         in_doubt("group or others may write it", "chmod go-w " + rec + " makes it trusted"), false},
        {"temporary_file_of_another_run", change::temporary_of_another_run, left_alone("not in a record's form"), false},
        {"final_name_outside_result", change::final_outside, left_alone("not in a record's form"), false},
        {"final_name_not_an_output", change::final_not_output, left_alone("not in a record's form"), false},
        {"new_file_of_another_user", change::new_file_of_another_user,
         "pcdconv: " + rec + ": result/.pcdconv-1-2.tmp holds a file of neither edition of the earlier run's replace: "
         "nothing it names is moved; a run with both inputs makes its step whole without it\n" + no_input,
         false},
    };
    for (const auto& c : cases) {
        if (c.what == change::new_file_of_another_user && ::geteuid() != 0) continue;  // needs to give a file away
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        fs::remove(dir.at("ken_all.csv"));
        const std::string temp = c.what == change::temporary_of_another_run ? ".pcdconv-2-2.tmp" : ".pcdconv-1-2.tmp";
        dir.write("result/" + temp, new2);
        struct stat t = {}, a = {};
        ::stat(dir.at("result/" + temp).c_str(), &t);
        ::stat(dir.at("result/aomori.pcd").c_str(), &a);
        file_sum64 sum;  // the checksum of a record of version 1
        sum.add(new2.data(), new2.size());
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)sum.value());
        const std::string final = c.what == change::final_outside      ? "../aomori.pcd"
                                  : c.what == change::final_not_output ? "notes.txt"
                                                                       : "aomori.pcd";
        dir.write(rec, "pcdconv pass 1 inode\n" + final + "\t" + temp + "\t.pcdconv-1-4.tmp\t" + std::to_string(t.st_ino) +
                           "\t" + std::to_string(new2.size()) + "\t" + hex + "\t" + std::to_string(a.st_ino) + "\t" +
                           std::to_string(earlier.size()) + "\t-\nend\n");
        fs::permissions(dir.at(rec), c.what == change::group_writable
                                         ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write
                                         : fs::perms::owner_read | fs::perms::owner_write);
        if (c.what == change::second_link) fs::create_hard_link(dir.at(rec), dir.at("result/kept-link"));
        if (c.what == change::new_file_of_another_user) {
            ASSERT_EQ(::chown(dir.at("result/" + temp).c_str(), 61002, 61002), 0) << c.name;
        }
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/aomori.pcd"), c.rolled ? new2 : earlier) << c.name;
        EXPECT_EQ(fs::exists(dir.at(rec)), !c.rolled) << c.name;
        // What it names stays, but a temporary file of another run's, which no record can name: swept.
        EXPECT_EQ(fs::exists(dir.at("result/" + temp)), !c.rolled && c.what != change::temporary_of_another_run)
            << c.name;
    }
}

// A record of a replace laid by hand, as a run killed halfway through a
// replace without the name exchange leaves it: Hokkaido's new file is in
// place, its earlier one aside; Aomori's new file still under its temporary
// name. The record names each file as this platform's build does (by inode
// number, or by name where there are none) with its size and checksum, and
// each earlier file. What the next run does depends on what each name holds.
TEST(EarlierReplace, RecordLaidByHandTable) {
    const std::string no_input = "pcdconv: ken_all.csv: cannot open: No such file or directory\n";
    const std::string put_back = "pcdconv: result: a new file of the earlier run's replace is missing or cut short: "
                                 "the earlier files are put back\n";
    const std::string rec = "result/.pcdconv-1-9.pass";
    const std::string by_whole_run = "a run with both inputs makes its step whole without it\n";
    const std::string new1 = "new hokkaido\r\n", new2 = "new aomori\r\n";
    const bool by_inode = !windows_target();
    enum class change { none, aomori_size, aomori_size_read_only, aomori_zeroed, aomori_new_gone, cut_short, other_platform, inodes_renumbered, stranger,
                        pass_ended_aomori_removed, earlier_copies_gone };
    struct {
        const char* name;
        change what;
        std::string err;
        std::string hokkaido, aomori;  // "-": no file
        bool hidden_stays;
    } cases[] = {
        {"rolled_forward", change::none, no_input, new1, new2, false},
        {"new_file_of_another_size_puts_back", change::aomori_size, put_back + no_input, earlier, earlier, false},
        // Windows: an earlier file that was read-only is read-only again once put back.
        {"put_back_gives_back_read_only", change::aomori_size_read_only, put_back + no_input, earlier, earlier, false},
        // Aomori's new file, never placed, gone: its earlier file is known at its final name, and put back
        // with Hokkaido's (by name, by its bytes: it is not the new one).
        {"new_file_never_placed_and_gone_puts_back", change::aomori_new_gone, put_back + no_input, earlier, earlier,
         false},
        // Its size as recorded, its bytes never written: the checksum tells.
        {"new_file_zero_filled_puts_back", change::aomori_zeroed, put_back + no_input, earlier, earlier, false},
        {"record_cut_short", change::cut_short,
         "pcdconv: " + rec + ": the record of an earlier replace is cut short: removed\n" + no_input, new1, earlier,
         false},
        {"record_of_the_other_platform", change::other_platform,
         "pcdconv: " + rec + ": the record of an earlier replace is in doubt (it identifies files as the build of "
         "another platform does): nothing it names is moved; that build finishes " + rec +
             ", or remove it once a run with both inputs has ended with exit status 0\n" +
             no_input,
         new1, earlier, true},
        // Copied file by file (cp -a, a restore): no inode number is the
        // recorded one; the new files are known by their checksums, the
        // earlier ones by their sizes.
        {"inode_numbers_changed", change::inodes_renumbered, no_input, new1, new2, false},
        {"final_name_holds_another_file", change::stranger,
         "pcdconv: " + rec + ": result/aomori.pcd holds a file of neither edition of the earlier run's replace: "
         "nothing it names is moved; " + by_whole_run + no_input,
         new1, "another", true},
        // The pass had ended, the record stayed, and a user removed an output since: only the record goes.
        {"ended_pass_with_an_output_removed", change::pass_ended_aomori_removed, no_input, new1, "-", false},
        // Hokkaido's earlier copy gone, Aomori's earlier file still in place: every new file is whole, and
        // rolled forward.
        {"earlier_copies_gone_beside_an_earlier_file_rolls_forward", change::earlier_copies_gone, no_input, new1, new2,
         false},
    };
    for (const auto& c : cases) {
        if (!by_inode && (c.what == change::inodes_renumbered || c.what == change::stranger ||
                          c.what == change::earlier_copies_gone))
            continue;  // by name, a file at the right name is the one the record names
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        fs::remove(dir.at("ken_all.csv"));
        dir.write("result/hokkaido.pcd", new1);
        dir.write("result/.pcdconv-1-3.tmp", earlier);  // Hokkaido's earlier file, aside
        dir.write("result/.pcdconv-1-2.tmp", new2);     // Aomori's new file
        auto ino = [&](const std::string& name) {
            struct stat st = {};
            if (by_inode) ::stat(dir.at("result/" + name).c_str(), &st);
            return std::to_string(st.st_ino + (c.what == change::inodes_renumbered ? 1000000 : 0));
        };
        auto sum = [](const std::string& bytes) {
            file_sum64 s;  // the checksum of a record of version 1
            s.add(bytes.data(), bytes.size());
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)s.value());
            return std::string(hex);
        };
        auto line = [&](const char* final, const char* temp, const char* aside, const std::string& new_at,
                        const std::string& bytes, std::size_t size, const std::string& old_at, const char* flags) {
            return std::string(final) + "\t" + temp + "\t" + aside + "\t" + ino(new_at) + "\t" + std::to_string(size) +
                   "\t" + sum(bytes) + "\t" + ino(old_at) + "\t" + std::to_string(earlier.size()) + "\t" + flags +
                   "\n";
        };
        const bool read_only = c.what == change::aomori_size_read_only;
        const bool other = c.what == change::other_platform;
        std::string record = by_inode != other ? "pcdconv pass 1 inode\n" : "pcdconv pass 1 name\n";
        record += line("hokkaido.pcd", ".pcdconv-1-1.tmp", ".pcdconv-1-3.tmp", "hokkaido.pcd", new1, new1.size(),
                       ".pcdconv-1-3.tmp", "-");
        record += line("aomori.pcd", ".pcdconv-1-2.tmp", ".pcdconv-1-4.tmp", ".pcdconv-1-2.tmp", new2,
                       new2.size() + (c.what == change::aomori_size || read_only), "aomori.pcd", read_only ? "r" : "-");
        if (c.what != change::cut_short) record += "end\n";
        if (c.what == change::aomori_zeroed) dir.write("result/.pcdconv-1-2.tmp", std::string(new2.size(), '\0'));
        if (c.what == change::aomori_new_gone) fs::remove(dir.at("result/.pcdconv-1-2.tmp"));
        if (c.what == change::stranger) {
            fs::remove(dir.at("result/aomori.pcd"));
            dir.write("result/aomori.pcd", "another");
        }
        if (c.what == change::pass_ended_aomori_removed || c.what == change::earlier_copies_gone) {
            fs::remove(dir.at("result/.pcdconv-1-3.tmp"));
            if (c.what == change::pass_ended_aomori_removed) {
                fs::remove(dir.at("result/.pcdconv-1-2.tmp"));
                fs::remove(dir.at("result/aomori.pcd"));
            }
        }
        dir.write(rec, record);
        fs::permissions(dir.at(rec), fs::perms::owner_read | fs::perms::owner_write);
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/hokkaido.pcd"), c.hokkaido) << c.name;
        if (c.aomori == "-") {
            EXPECT_FALSE(fs::exists(dir.at("result/aomori.pcd"))) << c.name;
        } else {
            EXPECT_EQ(dir.read("result/aomori.pcd"), c.aomori) << c.name;
        }
        EXPECT_EQ(dir.read("result/iwate.pcd"), earlier) << c.name;
        if (read_only && windows_target()) {
            EXPECT_EQ(fs::status(dir.at("result/aomori.pcd")).permissions() & fs::perms::owner_write, fs::perms::none)
                << c.name;
        }
        EXPECT_EQ(has_run_files(dir), c.hidden_stays) << c.name << "\n" << r.shown;
        if (c.hidden_stays) {
            EXPECT_TRUE(fs::exists(dir.at(rec))) << c.name << ": the record stays";
        }
    }
}

}  // namespace
