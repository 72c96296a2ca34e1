// The text writer that every output goes through: each LF stored as CR LF,
// text of any length whole across its block, and a descriptor that takes no
// write failing every write.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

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

}  // namespace
