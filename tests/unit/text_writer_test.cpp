#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "run/out_file.h"
#include "run/result_names.h"
#include "text/text_writer.h"
#include "temp_dir.h"

namespace {

#ifndef O_BINARY
#define O_BINARY 0
#endif

std::string written(std::initializer_list<std::string_view> parts, std::size_t block = 64) {
    temp_dir dir;
    int fd = ::open(dir.at("out").c_str(), O_WRONLY | O_CREAT | O_BINARY, 0666);
    text_writer w("\r\n", block);
    w.attach(fd);
    for (auto p : parts) EXPECT_TRUE(w.write(p));
    EXPECT_TRUE(w.flush());
    ::close(fd);
    return dir.read("out");
}

// The same through write_line, each part one line that ends with its only LF,
// into dir/out.
std::string written_lines(const temp_dir& dir, std::initializer_list<std::string_view> lines, std::size_t block) {
    int fd = ::open(dir.at("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    text_writer w("\r\n", block);
    w.attach(fd);
    for (auto l : lines) EXPECT_TRUE(w.write_line(l));
    EXPECT_TRUE(w.flush());
    ::close(fd);
    return dir.read("out");
}

TEST(TextWriter, EachLfBecomesCrLf) {
    EXPECT_EQ(written({"a\tb\n", "c\n"}), "a\tb\r\nc\r\n");
    EXPECT_EQ(written({"\n\n"}), "\r\n\r\n");
    EXPECT_EQ(written({"no break"}), "no break");
    EXPECT_EQ(written({"a\r\n"}), "a\r\r\n");  // as a text-mode stream stores it
    EXPECT_EQ(written({"a\n", "b", "c\n"}), "a\r\nbc\r\n");
}

TEST(TextWriter, TextLargerThanTheBufferIsWhole) {
    std::string line(1000, 'x');
    std::string want;
    for (int i = 0; i < 5; ++i) want += line + "\r\n";
    EXPECT_EQ(written({line + "\n", line + "\n", line + "\n", line + "\n", line + "\n"}, 64), want);
    EXPECT_EQ(written({line + "\n" + line + "\n" + line + "\n" + line + "\n" + line + "\n"}, 1500), want);
}

// write_line's fast case copies a line and its CR LF in one go: every
// small block against lines of 1 to 12 bytes, so that the bytes buffered
// end at, one short of and one past the block's end in turn. Out of
// bounds copies are what the sanitizer build would see.
TEST(TextWriter, WriteLineAtTheBlockEdge) {
    temp_dir dir;
    EXPECT_EQ(written_lines(dir, {"abcdef\n", "gh\n"}, 7), "abcdef\r\ngh\r\n");
    for (std::size_t block = 3; block <= 16; ++block)
        for (std::size_t a = 1; a <= 12; ++a)
            for (std::size_t b = 1; b <= 12; ++b) {
                // a, b, a, b: after each line the buffer holds another
                // remainder of the block, the three around its end among them.
                const std::string la = std::string(a - 1, 'a') + "\n", lb = std::string(b - 1, 'b') + "\n";
                const std::string ca = std::string(a - 1, 'a') + "\r\n", cb = std::string(b - 1, 'b') + "\r\n";
                ASSERT_EQ(written_lines(dir, {la, lb, la, lb}, block), ca + cb + ca + cb)
                    << "block " << block << ", lines of " << a << " and " << b;
            }
}

TEST(TextWriter, FullDiskIsAFailure) {
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    text_writer w("\r\n", 64);
    w.attach(fd);
    bool ok = w.write("a line\n") && w.flush();
    EXPECT_FALSE(ok);
    EXPECT_EQ(w.error(), ENOSPC);
    EXPECT_FALSE(w.write("more\n"));  // failures stick
    ::close(fd);
}

// A descriptor that takes no write fails every write, on every system (the
// full disk below has no Windows counterpart): buffered bytes at the flush,
// a text larger than the block at once, a line that finds the block full.
TEST(TextWriter, DescriptorOpenedReadOnlyFailsEveryWriteTable) {
    temp_dir dir;
    const std::string path = dir.write("in", "x\r\n");
    struct {
        const char* name;
        bool (*write)(text_writer&);
    } cases[] = {
        {"buffered_then_flushed", [](text_writer& w) { return w.write("a line\n") && w.flush(); }},
        {"text_larger_than_the_block", [](text_writer& w) { return w.write(std::string(100, 'x') + "\n"); }},
        {"line_into_a_full_block",
         [](text_writer& w) { return w.write_line("0123456789\n") && w.write_line("0123456789\n"); }},
    };
    for (const auto& c : cases) {
        int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);
        ASSERT_GE(fd, 0);
        text_writer w("\r\n", 16);
        w.attach(fd);
        EXPECT_FALSE(c.write(w)) << c.name;
        EXPECT_EQ(w.error(), EBADF) << c.name;
        EXPECT_FALSE(w.write_line("more\n")) << c.name << ": failures stick";
        EXPECT_FALSE(w.flush()) << c.name << ": failures stick";
        ::close(fd);
    }
    EXPECT_EQ(dir.read("in"), "x\r\n");
}

namespace fs = std::filesystem;

std::size_t entries(const temp_dir& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++n;
    return n;
}

TEST(OutFile, CommitReplacesTheEarlierFile) {
    temp_dir dir;
    dir.write("f.pcd", "old\r\n");
    out_file out;
    ASSERT_TRUE(out.create(dir.at("f.pcd")));
    EXPECT_EQ(entries(dir), 2u);
    EXPECT_EQ(dir.read("f.pcd"), "old\r\n");  // untouched while written
    ASSERT_TRUE(out.write_line("new\n"));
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
    ASSERT_TRUE(out.write_line("new\n"));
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
        ASSERT_TRUE(out.write_line("partial\n"));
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
    ASSERT_TRUE(out.write_line("new\n"));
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
    ASSERT_TRUE(out.write_line("new\n"));
    EXPECT_FALSE(out.commit());
    EXPECT_TRUE(fs::is_directory(dir.at("f.pcd")));
    EXPECT_EQ(dir.read("f.pcd/inside"), "keep");
    EXPECT_EQ(entries(dir), 1u);
}

// The temporary files in dir.
std::set<std::string> temporaries_in(const temp_dir& dir) {
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string()[0] == '.') found.insert(e.path().string());
    return found;
}

TEST(OutFile, ReopenGoesOnAtTheEnd) {
    temp_dir dir;
    dir.write("f.pcd", "old\r\n");
    staged_file f;
    {
        out_file out;
        ASSERT_TRUE(out.create(f, dir.at("f.pcd")));
        ASSERT_TRUE(out.write_line("a\n"));
        ASSERT_TRUE(out.close());
        ASSERT_TRUE(out.reopen(f));
        ASSERT_TRUE(out.write_line("b\n"));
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
    ASSERT_TRUE(out.write_line("a\n"));
    ASSERT_TRUE(out.close());
    for (auto& t : temporaries_in(dir)) fs::remove(t);
    EXPECT_FALSE(out.reopen(f));
    EXPECT_EQ(entries(dir), 0u);
}

// Three files published together: each case spoils one way, and then all
// three final names hold what they held before, with nothing left beside
// them, and the fault names the second file. publish() says nothing of it:
// the step that fails on it does, once.
TEST(Publish, AllOrNothingTable) {
    struct {
        const char* name;
        bool middle_is_directory;  // a directory stands at the second final name
        bool middle_vanished;      // the second temporary file has gone
        int err;                   // the fault's reason; 0: published
    } cases[] = {
        {"all_replaced", false, false, 0},
        {"directory_in_the_way_replaces_nothing", true, false, EISDIR},
        {"failed_replace_puts_back_the_first", false, true, ENOENT},
    };
    for (const auto& c : cases) {
        const bool ok = c.err == 0;
        temp_dir dir;
        dir.write("a.pcd", "old a\r\n");  // the third, c.pcd, is new
        if (c.middle_is_directory) fs::create_directory(dir.at("b.pcd"));
        else dir.write("b.pcd", "old b\r\n");
        staged_file a, b, cf;
        {
            out_file out;
            for (auto [f, name] : {std::pair{&a, "a.pcd"}, {&b, "b.pcd"}, {&cf, "c.pcd"}}) {
                auto before = temporaries_in(dir);
                ASSERT_TRUE(out.create(*f, dir.at(name))) << c.name;
                ASSERT_TRUE(out.write_line(std::string("new ") + name[0] + "\n")) << c.name;
                ASSERT_TRUE(out.close()) << c.name;
                if (f == &b && c.middle_vanished)
                    for (auto& t : temporaries_in(dir))
                        if (!before.count(t)) fs::remove(t);
            }
        }
        staged_file* files[] = {&a, &b, &cf};
        testing::internal::CaptureStderr();
        const io_fault fault = publish(files, 3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(fault.err, c.err) << c.name;
        if (!ok) {
            EXPECT_EQ(fault.path, dir.at("b.pcd")) << c.name;
            EXPECT_EQ(fault.what, "cannot replace the earlier file") << c.name;
            testing::internal::CaptureStderr();
            EXPECT_EQ(fail_step(fault), 1) << c.name;
            std::string said = testing::internal::GetCapturedStderr();
            std::erase(said, '\r');  // the console's CR LF on Windows, read back as text or not
            EXPECT_EQ(said, "pcdconv: " + dir.at("b.pcd") + ": cannot replace the earlier file: " +
                                std::strerror(c.err) + "\n")
                << c.name;
        }
        EXPECT_EQ(dir.read("a.pcd"), ok ? "new a\r\n" : "old a\r\n") << c.name;
        if (!c.middle_is_directory) {
            EXPECT_EQ(dir.read("b.pcd"), ok ? "new b\r\n" : "old b\r\n") << c.name;
        }
        EXPECT_EQ(dir.read("c.pcd"), ok ? "new c\r\n" : "<missing>") << c.name;
        for (auto& e : fs::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << c.name << ": " << e.path();
    }
}

TEST(OutFile, MissingDirectoryFailsToCreate) {
    temp_dir dir;
    out_file out;
    EXPECT_FALSE(out.create(dir.at("none/f.pcd")));
}

}  // namespace
