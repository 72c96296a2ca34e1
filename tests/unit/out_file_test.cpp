// The staged output file: written beside its final name under a hidden
// temporary one, published by commit() or left by discard(), closed and
// reopened at its end, and what it says when it fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "out_text.h"
#include "run/out_file.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The entries of dir, hidden ones included.
std::size_t entries(const temp_dir& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++n;
    return n;
}

// The temporary files in dir.
std::set<std::string> temporaries_in(const temp_dir& dir) {
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string()[0] == '.') found.insert(e.path().string());
    return found;
}

TEST(OutFile, CommitReplacesTheEarlierFile) {
    temp_dir dir;
    dir.write("f.pcd", "old\r\n");
    out_file out;
    ASSERT_TRUE(out.create(dir.at("f.pcd")));
    EXPECT_EQ(entries(dir), 2u);
    EXPECT_EQ(dir.read("f.pcd"), "old\r\n");  // untouched while written
    ASSERT_TRUE(write_text(out, "new\n"));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(dir.read("f.pcd"), "new\r\n");
    EXPECT_EQ(entries(dir), 1u);
}

// The fault names what failed, and there is none while nothing has: not
// before the first file, not after a commit; a step that fails on none
// says nothing.
TEST(OutFile, ReportWithoutAFailureSaysNothing) {
    temp_dir dir;
    out_file out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(out.fault());
    EXPECT_EQ(fail_step(out.fault()), 1);
    ASSERT_TRUE(out.create(dir.at("f.pcd")));
    ASSERT_TRUE(write_text(out, "new\n"));
    ASSERT_TRUE(out.commit());
    EXPECT_FALSE(out.fault());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(OutFile, TemporaryNameIsHiddenAndNotPcd) {
    temp_dir dir;
    out_file out;
    ASSERT_TRUE(out.create(dir.at("f.pcd")));
    for (auto& e : fs::directory_iterator(dir.path())) {
        auto name = e.path().filename().string();
        EXPECT_EQ(name[0], '.') << name;
        EXPECT_NE(e.path().extension(), ".pcd") << name;
    }
}

TEST(OutFile, AbandonedFileLeavesTheEarlierOne) {
    temp_dir dir;
    dir.write("f.pcd", "old\r\n");
    {
        out_file out;
        ASSERT_TRUE(out.create(dir.at("f.pcd")));
        ASSERT_TRUE(write_text(out, "partial\n"));
    }  // never committed
    EXPECT_EQ(dir.read("f.pcd"), "old\r\n");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(OutFile, SymbolicLinkIsReplacedNotWrittenThrough) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need privileges on Windows";
#endif
    temp_dir dir;
    dir.write("target", "keep\r\n");
    fs::create_symlink(dir.at("target"), dir.at("f.pcd"));
    out_file out;
    ASSERT_TRUE(out.create(dir.at("f.pcd")));
    ASSERT_TRUE(write_text(out, "new\n"));
    ASSERT_TRUE(out.commit());
    EXPECT_FALSE(fs::is_symlink(dir.at("f.pcd")));
    EXPECT_EQ(dir.read("f.pcd"), "new\r\n");
    EXPECT_EQ(dir.read("target"), "keep\r\n");
}

// A directory where the file should go is never swapped away or emptied.
TEST(OutFile, DirectoryInTheWayFailsAndStays) {
    temp_dir dir;
    fs::create_directory(dir.at("f.pcd"));
    dir.write("f.pcd/inside", "keep");
    out_file out;
    ASSERT_TRUE(out.create(dir.at("f.pcd")));
    ASSERT_TRUE(write_text(out, "new\n"));
    EXPECT_FALSE(out.commit());
    EXPECT_TRUE(fs::is_directory(dir.at("f.pcd")));
    EXPECT_EQ(dir.read("f.pcd/inside"), "keep");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(OutFile, ReopenGoesOnAtTheEnd) {
    temp_dir dir;
    dir.write("f.pcd", "old\r\n");
    staged_file f;
    {
        out_file out;
        ASSERT_TRUE(out.create(f, dir.at("f.pcd")));
        ASSERT_TRUE(write_text(out, "a\n"));
        ASSERT_TRUE(out.close());
        ASSERT_TRUE(out.reopen(f));
        ASSERT_TRUE(write_text(out, "b\n"));
        ASSERT_TRUE(out.close());
    }
    EXPECT_EQ(dir.read("f.pcd"), "old\r\n");  // closed is not published
    staged_file* files[] = {&f};
    ASSERT_FALSE(publish(files, 1)) << "no fault";
    EXPECT_EQ(dir.read("f.pcd"), "a\r\nb\r\n");
    EXPECT_EQ(entries(dir), 1u);
}

// A temporary file that has gone is a failure, never a fresh start.
TEST(OutFile, ReopenOfAVanishedFileFails) {
    temp_dir dir;
    staged_file f;
    out_file out;
    ASSERT_TRUE(out.create(f, dir.at("f.pcd")));
    ASSERT_TRUE(write_text(out, "a\n"));
    ASSERT_TRUE(out.close());
    for (auto& t : temporaries_in(dir)) fs::remove(t);
    EXPECT_FALSE(out.reopen(f));
    EXPECT_EQ(entries(dir), 0u);
}

// A final name in a directory that does not exist: no file is started, the
// failure is said once, naming the final path and the reason, and nothing is
// left in the directory that does exist.
TEST(OutFile, MissingDirectoryFailsToCreate) {
    temp_dir dir;
    out_file out;
    EXPECT_FALSE(out.create(dir.at("none/f.pcd")));
    testing::internal::CaptureStderr();
    EXPECT_EQ(fail_step(out.fault()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pcdconv: " + dir.at("none/f.pcd") + ": cannot create: No such file or directory\n");
    EXPECT_EQ(entries(dir), 0u);
}

}  // namespace
