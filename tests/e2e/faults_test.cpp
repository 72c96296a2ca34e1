// Faults from outside the program: a full disk in each step, an input that
// cannot be read, no directory to write into. Whatever fails, every earlier
// output is either intact or completely replaced, and no temporary file is
// left in result.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "records/ken_tbl.h"

namespace fs = std::filesystem;

namespace {

void expect_no_temporary(const work_dir& dir, const run_result& r, const char* name) {
    for (const auto& n : dir.result_names()) EXPECT_NE(n[0], '.') << name << "\n" << r.shown;
}

// A file-size limit applies to each file on its own, so each case makes the
// step under test write the largest file of the run.
TEST(FullDisk, EveryStepTable) {
    if (windows_target()) GTEST_SKIP() << "under Wine a file-size limit also stops Wine's own server";
    constexpr long limit = 4096;
    const std::string big_hokkaido = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += ken_record("060  ", "0600001", ken_tbl[0].name, city, town);
        return s + fixture_ken_all().substr(fixture_ken_all().find('\n') + 1);
    }();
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
        {"prefecture_file", big_hokkaido, fixture_jigyosyo(), false, "file=hokkaido.pcd\n",
         "pcdconv: result/hokkaido.pcd: write error: File too large\n", "hokkaido.pcd"},
        {"business_office_file", fixture_ken_all(), many_offices, false, fixture_step1_stdout(),
         "pcdconv: result/jigyosyo.pcd: write error: File too large\n", "jigyosyo.pcd"},
        {"conversion_db_file", "", fixture_jigyosyo(), true, "file=result/hokkaido.pcd\n",
         "pcdconv: result/zipmap.pcd: write error: File too large\n", "zipmap.pcd"},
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
    int said = 0, whole = 0;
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
}

}  // namespace
