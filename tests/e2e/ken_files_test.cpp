// Step 1 beyond the whole run: inputs that hold some prefectures only, and
// prefectures whose records do not stand together.
#include <gtest/gtest.h>

#include "fixture.h"
#include "records/ken_tbl.h"

namespace {

TEST(KenFiles, OnePrefectureOnlyLeavesTheOthersAlone) {
    work_dir dir;
    lay_fixture(dir);
    ASSERT_EQ(dir.run().status, 0);
    dir.write("ken_all.csv", ken_record_of(12, "1000002") + ken_record_of(12, "1000003"));
    auto r = dir.run();
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(r.out.substr(0, r.out.find(console("file=result/"))), console("file=tokyo.pcd\n")) << r.shown;
    EXPECT_EQ(dir.read(result_file_of(12)), ken_line_of(12, "1000002") + ken_line_of(12, "1000003"));
    for (int i = 0; i < int(ken_tbl.size()); ++i)
        if (i != 12) {
            EXPECT_EQ(dir.read(result_file_of(i)), fixture_ken_file(i)) << result_file_of(i);
        }
}

// Every turn too long for a file's small buffer: none is ever made, and
// each file is written from the large block alone, whatever its length
// (here no multiple of the checksum's eight-byte words), the first file's
// too.
TEST(KenFiles, OnlyLongTurnsWrittenWhole) {
    for (int row : {0, 12}) {
        std::string input, want;
        for (int i = 0; want.size() < 20000; ++i) {
            const std::string z = std::to_string(1000000 + i);
            input += ken_record_of(row, z);
            want += ken_line_of(row, z);
        }
        if (want.size() % 8 == 0) {  // one line a byte shorter
            input += ken_record_of(row, "100000");
            want += ken_line_of(row, "100000");
        }
        work_dir dir;
        lay_fixture(dir);
        ASSERT_EQ(dir.run().status, 0);  // the other prefectures' files, which step 3 reads
        dir.write("ken_all.csv", input);
        auto r = dir.run();
        EXPECT_EQ(r.status, 0) << row << "\n" << r.shown;
        EXPECT_EQ(r.err, "") << row;
        EXPECT_TRUE(dir.read(result_file_of(row)) == want) << result_file_of(row);
    }
}

TEST(KenFiles, EmptyInputCreatesAndEmptiesNothing) {
    work_dir dir;
    lay_fixture(dir);
    ASSERT_EQ(dir.run().status, 0);
    dir.write("ken_all.csv", "");
    auto r = dir.run();
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(r.out.find(console("file=hokkaido.pcd\n")), std::string::npos) << r.shown;
    for (int i = 0; i < int(ken_tbl.size()); ++i) EXPECT_EQ(dir.read(result_file_of(i)), fixture_ken_file(i));
}

TEST(KenFiles, PrefectureWithoutRecordsIsNotCreated) {
    work_dir dir;
    lay_fixture(dir);
    dir.write("ken_all.csv", ken_record_of(0, "0600001"));
    auto r = dir.run();
    EXPECT_EQ(r.status, 1) << r.shown;  // the index then misses Aomori's file
    EXPECT_EQ(r.err, console("pcdconv: result/aomori.pcd: cannot open: No such file or directory\n")) << r.shown;
    EXPECT_EQ(r.out, console("file=hokkaido.pcd\nfile=result/hokkaido.pcd\n100\t" + std::string(ken_tbl[0].db_name) +
                             "\nfile=result/aomori.pcd\n\n" + msg_ken_open + "=aomori.pcd\n"))
        << r.shown;
    EXPECT_EQ(dir.result_names(), (std::vector<std::string>{"hokkaido.pcd", "jigyosyo.pcd"})) << r.shown;
}

// Records of a prefecture that come back after another's join the ones
// written before them, in input order; each return prints its line again.
TEST(KenFiles, PrefectureMetAgainKeepsItsEarlierRecords) {
    work_dir dir;
    lay_fixture(dir);
    dir.write(result_file_of(0), "from an earlier run\r\n");
    const auto rest = fixture_ken_all().substr(fixture_ken_all().find(ken_record_of(2, fixture_zip(2))));
    dir.write("ken_all.csv", ken_record_of(0, "0600001") + ken_record_of(1, "0300001") + ken_record_of(0, "0600002") +
                                 ken_record_of(0, "0600003") + ken_record_of(1, "0300002") + rest);
    auto r = dir.run();
    EXPECT_EQ(r.status, 0) << r.shown;
    std::string step1 = fixture_step1_stdout();
    step1.insert(step1.find("file=iwate"), "file=hokkaido.pcd\nfile=aomori.pcd\n");
    EXPECT_EQ(r.out.substr(0, r.out.find(console("file=result/"))), console(step1)) << r.shown;
    EXPECT_EQ(dir.read(result_file_of(0)), ken_line_of(0, "0600001") + ken_line_of(0, "0600002") + ken_line_of(0, "0600003"));
    EXPECT_EQ(dir.read(result_file_of(1)), ken_line_of(1, "0300001") + ken_line_of(1, "0300002"));
    EXPECT_EQ(dir.result_names().size(), run_outputs().size()) << r.shown;
}

// Three prefectures in turns of every length: one record, a few, more than
// a quarter of a file's own buffer, more than all of it, and more than the
// large block; each file gets its records in input order. The same with
// descriptors for one or two outputs only (ulimit -n 6 and 7), where files
// are closed and opened again between their turns.
TEST(KenFiles, TurnsOfEveryLengthTable) {
    if (windows_target() || emulated()) GTEST_SKIP() << "an emulator holds descriptors of its own";
    const int turns[] = {1, 3, 1, 400, 2, 1, 1, 900, 1, 5000, 1, 2, 1};
    std::string input, step1;
    std::string expect[3];
    int zip = 0;
    for (std::size_t t = 0; t < std::size(turns); ++t) {
        const int row = int(t % 3);
        step1 += "file=" + std::string(ken_tbl[row].file) + "\n";
        for (int i = 0; i < turns[t]; ++i) {
            const std::string z = std::to_string(1000000 + ++zip);
            input += ken_record_of(row, z);
            expect[row] += ken_line_of(row, z);
        }
    }
    input += fixture_ken_all().substr(fixture_ken_all().find(ken_record_of(3, fixture_zip(3))));
    step1 += fixture_step1_stdout().substr(fixture_step1_stdout().find("file=miyagi"));
    for (long limit : {-1L, 6L, 7L}) {
        work_dir dir;
        lay_fixture(dir);
        dir.write("ken_all.csv", input);
        auto r = dir.run({.open_files_limit = limit});
        EXPECT_EQ(r.status, 0) << limit << "\n" << r.shown;
        EXPECT_EQ(r.out.substr(0, r.out.find(console("file=result/"))), console(step1)) << limit;
        for (int row = 0; row < 3; ++row) EXPECT_TRUE(dir.read(result_file_of(row)) == expect[row]) << limit << " " << row;
        EXPECT_EQ(dir.result_names().size(), run_outputs().size()) << limit << "\n" << r.shown;
    }
}

// With no descriptor left for even one output the step fails as any
// output that cannot be created does, and publishes nothing.
TEST(KenFiles, NoDescriptorForAnyOutput) {
    if (windows_target() || emulated()) GTEST_SKIP() << "an emulator holds descriptors of its own";
    work_dir dir;
    lay_fixture(dir);
    const auto before = lay_earlier_outputs(dir);
    auto r = dir.run({.open_files_limit = 5});
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.err, console("pcdconv: result/hokkaido.pcd: cannot create: Too many open files\n")) << r.shown;
    expect_left_by_failed_step1(dir, r, "no_descriptor", before);
}

// A failure after a prefecture has come back publishes nothing: no file is
// left holding only its first stretch.
TEST(KenFiles, FailureOnReturnPublishesNothing) {
    work_dir dir;
    lay_fixture(dir);
    dir.write(result_file_of(0), "from an earlier run\r\n");
    dir.write("ken_all.csv", ken_record_of(0, "0600001") + ken_record_of(1, "0300001") + ken_record_of(0, "0600002") +
                                 "short,record\r\n");
    auto r = dir.run();
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.err, console("pcdconv: ken_all.csv:4: record has 2 fields, the published layout has 15\n"));
    EXPECT_EQ(r.out, console("file=hokkaido.pcd\nfile=aomori.pcd\nfile=hokkaido.pcd\n")) << r.shown;
    expect_left_by_failed_step1(dir, r, "failure_on_return", {{ken_files()[0], "from an earlier run\r\n"}});
}

// A write error of a file closed between its turns for want of descriptors
// (ulimit -n 6: one output at a time), and of its last stretch once opened
// again: either fails the step, nothing published.
TEST(KenFiles, WriteErrorOfAFileClosedBetweenTurnsTable) {
    if (windows_target() || emulated()) GTEST_SKIP() << "an emulator holds descriptors of its own";
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    const auto all = fixture_ken_all();
    const std::string ungrouped = ken_record_of(0, fixture_zip(0)) + ken_record_of(1, fixture_zip(1)) +
                                  ken_record_of(0, "0600002") + all.substr(all.find(ken_record_of(2, fixture_zip(2))));
    struct {
        const char* name;
        const char* inject;  // Hokkaido's temporary file is the run's first
    } cases[] = {
        {"closed_for_want_of_descriptors", "write@*/.pcdconv-*-1.tmp:1:EIO"},
        {"last_stretch", "write@*/.pcdconv-*-1.tmp:2:EIO"},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        const auto before = lay_earlier_outputs(dir);
        dir.write("ken_all.csv", ungrouped);
        auto r = dir.run({.open_files_limit = 6, .inject = c.inject});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, "pcdconv: result/hokkaido.pcd: write error: Input/output error\n") << c.name << "\n" << r.shown;
        expect_left_by_failed_step1(dir, r, c.name, before);
    }
}

// A shuffled address file: nearly every record turns to another prefecture,
// and each turn prints its line, tens of thousands of them, so that lines
// of every length end at every place of the console's buffer.
TEST(KenFiles, ShuffledInputPrintsEveryTurn) {
    std::string ken_all, out;
    std::vector<std::string> files(ken_tbl.size());
    unsigned seed = 1;
    for (int i = 0, last = -1; i < 60000; ++i) {
        seed = seed * 1103515245u + 12345u;
        int row = int((seed >> 16) % ken_tbl.size());
        if (row == last) row = (row + 1) % int(ken_tbl.size());
        const std::string zip = std::to_string(1000000 + i);
        ken_all += ken_record_of(row, zip);
        files[row] += ken_line_of(row, zip);
        out += "file=" + std::string(ken_tbl[row].file) + "\n";
        last = row;
    }
    work_dir dir;
    lay_fixture(dir);
    dir.write("ken_all.csv", ken_all);
    auto r = dir.run();
    EXPECT_EQ(r.status, 0) << r.shown.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == console(out + fixture_stdout().substr(fixture_step1_stdout().size())))
        << "standard output differs: " << r.out.size() << " bytes";
    for (int i = 0; i < int(ken_tbl.size()); ++i)
        EXPECT_TRUE(dir.read(result_file_of(i)) == files[i]) << result_file_of(i) << " differs";
}

}  // namespace
