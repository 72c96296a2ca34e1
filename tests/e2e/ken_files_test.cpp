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
            EXPECT_EQ(dir.read(result_file_of(i)), fixture_ken_file(i)) << ken_tbl[i].file;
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
    EXPECT_EQ(dir.result_names().size(), 49u) << r.shown;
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
    expect_left_by_failed_step1(dir, r, "failure_on_return", {{std::string(ken_tbl[0].file), "from an earlier run\r\n"}});
}

}  // namespace
