// The reader: line ends, CR LF and Ctrl-Z, the longest line, the same lines
// whatever the block size, no stale bytes after a shorter block, a read
// error that is no end, and a reader opened again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "convert/record_input.h"
#include "convert/record_step.h"
#include "mark_variants.h"
#include "marked_line.h"
#include "os/os.h"
#include "text/file_sum.h"
#include "text/text_reader.h"
#include "records/csv_fields.h"
#include "records/csv_marks.h"
#include "records/csv_split.h"
#include "records/record_fault.h"
#include "temp_dir.h"

namespace {

using st = text_reader::status;

// Every line of a file as "text" with a mark for what next() said; with
// walk, the lines that for_each_marked_line gives before each next(), after
// which the line number must count them.
std::vector<std::string> read_all(const std::string& path, std::size_t block = text_reader::default_block,
                                  long* fail_line = nullptr, bool walk = false) {
    text_reader in(1023, mark_csv, block);
    std::vector<std::string> got;
    if (!in.open(path.c_str())) return {"<open failed>"};
    std::string_view line;
    for (;;) {
        if (walk) {
            in.for_each_marked_line([&](std::string_view l) {
                got.emplace_back(std::string(l));
                return true;
            });
            if (in.line_no() != long(got.size())) got.push_back("<wrong line number>");
        }
        auto s = in.next(line);
        if (s == st::end) break;
        if (s == st::failed) {
            got.push_back("<failed>");
            if (fail_line) *fail_line = in.line_no();
            break;
        }
        got.emplace_back((s == st::long_line ? "<long>" : "") + std::string(line));
    }
    return got;
}

using lines = std::vector<std::string>;

TEST(TextReader, LineEndsAndEndMarks) {
    const std::string l1022(1022, 'x');
    struct {
        const char* name;
        std::string bytes;
        lines want;
    } cases[] = {
        {"crlf_becomes_lf", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"empty_crlf_line_becomes_lf", "a\r\n\r\nb\r\n", {"a\n", "\n", "b\n"}},
        {"lf_alone_stays", "a\nb\n", {"a\n", "b\n"}},
        {"lone_cr_unchanged", "a\rb\r\n\r\r\n", {"a\rb\n", "\r\n"}},
        {"cr_at_end_of_file_unchanged", "a\r", {"a\r"}},
        {"last_line_without_line_break", "a\r\nb", {"a\n", "b"}},
        {"empty_file", "", {}},
        {"ctrl_z_ends_input", "a\r\n\x1a", {"a\n"}},
        {"ctrl_z_padding_accepted", "a\r\n\x1a\x1a\x1a", {"a\n"}},
        {"ctrl_z_ends_a_line", "ab\x1a", {"ab"}},
        {"cr_before_ctrl_z_kept", "ab\r\x1a", {"ab\r"}},
        // Records after a Ctrl-Z would be dropped without a word.
        {"data_after_ctrl_z_refused", "a\r\n\x1a" "b\r\n", {"a\n", "<failed>"}},
        // Refused before the line it cuts short, not taken for a short record.
        {"line_cut_by_ctrl_z_with_data_after_not_delivered", "a\r\nb\x1a" "c\r\n", {"a\n", "<failed>"}},
        {"line_cut_by_ctrl_z_then_padding_delivered", "a\r\nb\x1a\x1a", {"a\n", "b"}},
        {"data_after_padding_refused", "a\r\n\x1a\x1a\x1a" "b", {"a\n", "<failed>"}},
        // The line that a Ctrl-Z cuts is the start of the data after it, not a line of its own.
        {"ctrl_z_inside_a_line_then_data", "a\r\nb\x1a" "c\r\n", {"a\n", "<failed>"}},
        {"long_line_cut_by_ctrl_z_then_data", std::string(1100, 'x') + "\x1a" "c", {"<failed>"}},
        {"long_line_cut_by_ctrl_z_padding", std::string(1100, 'x') + "\x1a\x1a", {"<long>" + std::string(1023, 'x')}},
        {"nul_bytes_are_data", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
        {"line_of_1023_bytes_whole", l1022 + "\n", {l1022 + "\n"}},
        {"crlf_line_of_1023_after_reading", l1022 + "\r\n", {l1022 + "\n"}},
        {"line_of_1024_bytes_long", l1022 + "y\n" "z\n", {"<long>" + l1022 + "y", "z\n"}},
        {"long_last_line_without_break", l1022 + "yy", {"<long>" + l1022 + "y"}},
        {"very_long_line_passed_over", std::string(5000, 'q') + "\r\nz\r\n",
         {"<long>" + std::string(1023, 'q'), "z\n"}},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        const auto path = dir.write(c.name, c.bytes);
        EXPECT_EQ(read_all(path), c.want) << c.name;
        EXPECT_EQ(read_all(path, text_reader::default_block, nullptr, true), c.want) << c.name << ", walked";
    }
}

// The line that a Ctrl-Z followed by data stands on, as next() leaves it
// and as report() says it: the line it starts, or the one it cuts, also
// when that line was too long and delivered only in part.
TEST(TextReader, LineNumberOfDataAfterCtrlZTable) {
    const std::string x1100(1100, 'x');
    const std::size_t least = text_reader::min_block(1023);
    struct {
        const char* name;
        std::string bytes;
        std::size_t block;
        long line;
    } cases[] = {
        {"ctrl_z_starts_a_line", "a\r\nb\r\n\x1a" "c\r\n", text_reader::default_block, 3},
        {"ctrl_z_inside_a_line", "a\r\nb\x1a" "c\r\n", text_reader::default_block, 2},
        // The first 1023 bytes of a long line are delivered; the Ctrl-Z in
        // the rest that is passed over still stands on that line.
        {"ctrl_z_inside_a_long_line", x1100 + "\x1a" "c\r\n", text_reader::default_block, 1},
        {"ctrl_z_inside_a_long_line_after_others", "a\r\nb\r\n" + x1100 + "\x1a" "c\r\n", text_reader::default_block, 3},
        {"ctrl_z_inside_a_long_line_the_next_block", std::string(1500, 'x') + "\x1a" "c", least, 1},
        {"ctrl_z_inside_a_long_line_blocks_later", "a\r\n" + std::string(5000, 'x') + "\x1a" "c\r\n", least, 2},
        {"ctrl_z_after_a_long_line_ended", x1100 + "\r\n\x1a" "c\r\n", text_reader::default_block, 2},
        {"ctrl_z_after_a_long_line_ended_blocks_later", "a\n" + std::string(5000, 'x') + "\n\x1a" "c", least, 3},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        text_reader in(1023, mark_csv, c.block);
        ASSERT_TRUE(in.open(dir.write(c.name, c.bytes).c_str())) << c.name;
        std::string_view line;
        st got;
        while ((got = in.next(line)) == st::line || got == st::long_line) {
        }
        ASSERT_EQ(got, st::failed) << c.name;
        EXPECT_EQ(in.line_no(), c.line) << c.name;
        testing::internal::CaptureStderr();
        in.report("in");
        std::string said = testing::internal::GetCapturedStderr();
        std::erase(said, '\r');  // the console's CR LF on Windows, read back as text or not
        EXPECT_EQ(said, "pcdconv: in:" + std::to_string(c.line) +
                            ": data after the end-of-file mark (Ctrl-Z); is it two files joined?\n")
            << c.name;
    }
}

// A Ctrl-Z that is the last byte of a read block: what the next block holds
// decides, never where the block ended.
TEST(TextReader, CtrlZAtTheEndOfABlock) {
    // n bytes of CR LF lines, and the lines as read.
    auto crlf_lines = [](std::size_t n, lines& read) {
        std::string bytes;
        while (bytes.size() < n) {
            std::size_t len = std::min<std::size_t>(100, n - bytes.size());
            std::string text(len < 2 ? 0 : len - 2, char('a' + read.size() % 26));
            bytes += len < 2 ? std::string(len, '\n') : text + "\r\n";
            read.push_back(len < 2 ? "\n" : text + "\n");
        }
        return bytes;
    };
    const std::size_t least = text_reader::min_block(1023);
    // The whole block too: its Ctrl-Z is found by the marking of words far
    // past the first ones, after many lines have been delivered.
    for (std::size_t block : std::initializer_list<std::size_t>{least, least + 474, 4096, text_reader::default_block}) {
        struct {
            const char* name;
            std::string cut;    // the start of a line that the Ctrl-Z cuts
            std::string after;  // what the next block holds
            bool refused;
        } cases[] = {
            {"record_in_the_next_block", "", "b\r\n", true},
            {"ctrl_z_in_the_next_block", "", "\x1a\x1a", false},
            {"nothing_after_it", "", "", false},
            {"cut_line_then_a_record", "ab", "c\r\n", true},
            {"cut_line_then_ctrl_z", "ab", "\x1a", false},
        };
        temp_dir dir;
        for (const auto& c : cases) {
            lines want;
            const std::string head = crlf_lines(block - 1 - c.cut.size(), want) + c.cut;
            ASSERT_EQ(head.size(), block - 1);
            const long next_line = long(want.size()) + 1;
            if (c.refused) want.push_back("<failed>");
            else if (!c.cut.empty()) want.push_back(c.cut);
            long at = 0;
            EXPECT_EQ(read_all(dir.write(c.name, head + "\x1a" + c.after), block, &at), want)
                << c.name << ", block " << block;
            if (c.refused) {
                EXPECT_EQ(at, next_line) << c.name << ", block " << block;
            }
        }
    }
}

// Lines that run on past the words marked so far (the reader marks a block
// as its lines reach the words, a chunk at a time) in the first block of a
// reader, where no word past them has been marked yet: each is taken once
// the words after are marked, the same line under the same number, however
// it is read. A search for a line's end, or the CSV split's walk over its
// fields, must stop where the marks made end; the unit tests map each block
// with an unreadable page after it (guarded_blocks.cpp), so a read on into
// the unmarked words past the block ends the test.
TEST(TextReader, LinesAcrossTheEdgeOfTheMarkedWordsTable) {
    // Lines of every length up to 300, short fields and long ones, so that
    // the edges fall at every byte of a line, in its first fields too.
    std::string bytes;
    lines raw;
    for (std::size_t i = 0; bytes.size() < 60000; ++i) {
        const std::size_t len = 1 + i * 37 % 300, field = 3 + i * 11 % 90;
        std::string text;
        for (std::size_t k = 0; k < len; ++k) text += k % field == field - 1 ? ',' : char('a' + (i + k) % 26);
        raw.push_back(text + (i % 3 ? "\r\n" : "\n"));
        bytes += raw.back();
    }
    lines want;  // as delivered: CR LF made LF
    for (const auto& r : raw)
        want.push_back(r.size() >= 2 && r[r.size() - 2] == '\r' ? r.substr(0, r.size() - 2) + "\n" : r);
    // Each line as its number, then the line, or its first nine fields as
    // the CSV split gives them and whether there are more.
    auto numbered = [](long no, std::string_view text) { return std::to_string(no) + ": " + std::string(text); };
    auto head = [](const split_line& s) {
        std::string f;
        for (int k = 0; k < std::min(s.count, 9); ++k) f += "[" + std::string(field_at(s, k)) + "]";
        return f + (s.count > 9 ? "..." : "");
    };
    enum class way { next, walked, raw_lines, split };
    struct {
        const char* name;
        way how;
        text_marker marker;
    } cases[] = {
        {"next", way::next, mark_csv},
        {"walked_lines", way::walked, mark_csv},
        {"raw_lines_marked_as_lines", way::raw_lines, mark_lines},
        {"next_marked_as_lines", way::next, mark_lines},
        {"split_as_the_formatters_split", way::split, mark_csv},
    };
    temp_dir dir;
    const auto path = dir.write("in", bytes);
    std::size_t block = 65000;
    for_each_mark_variant([&](mark_variant) {
        for (const auto& c : cases) {
            lines expect;
            for (std::size_t i = 0; i < want.size(); ++i) {
                if (c.how == way::split) {
                    split_line s;
                    split_csv_line_bytewise(want[i], s);
                    expect.push_back(numbered(long(i + 1), head(s)));
                } else {
                    expect.push_back(numbered(long(i + 1), want[i]));
                }
            }
            // A block of its own size for each reader: no marks of an
            // earlier one are left past the words it has marked.
            block += 64;
            text_reader in(1023, c.marker, block);
            ASSERT_TRUE(in.open(path.c_str())) << c.name;
            lines got;
            std::string_view line;
            for (;;) {
                if (c.how == way::walked)
                    in.for_each_marked_line([&](std::string_view l) {
                        got.push_back(numbered(in.line_no(), l));
                        return true;
                    });
                if (c.how == way::raw_lines) {
                    long n = in.line_no();
                    // As it stands in the file; as next() would deliver it.
                    in.for_each_marked_raw_line([&](std::string_view l) {
                        ++n;
                        const bool as_read = std::size_t(n) <= raw.size() && l == raw[std::size_t(n - 1)];
                        got.push_back(as_read ? numbered(n, want[std::size_t(n - 1)])
                                              : numbered(n, "<not as in the file> " + std::string(l)));
                        return true;
                    });
                    if (in.line_no() != n) got.push_back("<wrong line number>");
                }
                if (c.how == way::split)
                    in.for_each_marked_start([&](line_start at, auto&& whole) {
                        split_line s;
                        if (split_csv_head<9>(at, whole, s)) got.push_back(numbered(in.line_no(), head(s)));
                        return true;
                    });
                const auto r = in.next(line);
                if (r == st::end) break;
                ASSERT_EQ(r, st::line) << c.name;
                if (c.how == way::split) {
                    split_line s;
                    split_csv_head<9>(csv_line{line, in.marks()}, s);
                    got.push_back(numbered(in.line_no(), head(s)));
                } else {
                    got.push_back(numbered(in.line_no(), line));
                }
            }
            EXPECT_EQ(got, expect) << c.name;
        }
    });
}

// Read to its end with a digest given, the reader has added every byte of
// the file, however its blocks fall and whatever follows a Ctrl-Z: the
// padding that it reads past the last block, and nothing twice.
TEST(TextReader, DigestOfWhatIsReadIsTheWholeFilesTable) {
    const std::size_t least = text_reader::min_block(1023);
    struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"lines", std::string(3000, 'a') + "\r\n" + std::string(5000, '\n')},
        {"no_last_line_end", "a\r\nb"},
        {"ctrl_z_then_padding_past_the_block", "a\r\n" + std::string(9000, '\x1a')},
        {"long_line_passed_over", std::string(20000, 'x') + "\r\nb\r\n"},
    };
    temp_dir dir;
    for (const auto& c : cases)
        for (std::size_t block : {least, least + 77, std::size_t(4096)}) {
            const std::string path = dir.write(c.name, c.bytes);
            file_sum want;
            want.add(c.bytes.data(), c.bytes.size());
            text_reader in(1023, mark_csv, block);
            file_sum got;
            ASSERT_TRUE(in.open_fd(os::open_read(path.c_str()), &got));
            std::string_view line;
            text_reader::status s;
            while ((s = in.next(line)) != st::end) ASSERT_NE(s, st::failed) << c.name;
            EXPECT_EQ(got.hex(), want.hex()) << c.name << ", block " << block;
            EXPECT_EQ(got.size(), c.bytes.size()) << c.name << ", block " << block;
        }
}

// Each line's marks, however the blocks cut the file, split it as the
// byte-by-byte split does: the marks are made again for a line that a block
// end cut, and no quote left open on one line reaches the next.
TEST(TextReader, MarksSplitEachLineAsBytewise) {
    line_maker make(4242);
    std::string bytes;
    while (bytes.size() < 200 * 1024) {
        std::string line = make.line(make.next() % 400);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::replace(line.begin(), line.end(), '\x1a', 'z');  // no end of the text before its end
        bytes += line + (make.next() % 3 ? "\r\n" : "\n");
    }
    temp_dir dir;
    const auto path = dir.write("in", bytes);
    for_each_mark_variant([&](mark_variant) {
        for (std::size_t block : {std::size_t(1026), std::size_t(4096), std::size_t(65537), text_reader::default_block}) {
            text_reader in(1023, mark_csv, block);
            ASSERT_TRUE(in.open(path.c_str()));
            std::string_view line;
            long lines_read = 0;
            for (st got; (got = in.next(line)) != st::end;) {
                ASSERT_NE(got, st::failed);
                if (got != st::line) continue;
                ++lines_read;
                split_line fast, slow;
                split_csv_line_bytewise(line, slow);
                for (int n : {0, 9, int(line_size)}) {
                    // 0: as the formatters split, the first nine fields
                    if (n == 0) split_csv_head<9>({line, in.marks()}, fast);
                    else split_csv_fields({line, in.marks()}, n, fast);
                    n = n ? n : 9;
                    ASSERT_EQ(std::min(fast.count, n + 1), std::min(slow.count, n + 1))
                        << "block " << block << " line " << in.line_no() << " bit " << in.marks().bit << " " << ::testing::PrintToString(std::string(line));
                    for (int k = 0; k < std::min(n, slow.count); ++k)
                        ASSERT_EQ(field_at(fast, k), field_at(slow, k))
                            << "block " << block << " line " << in.line_no() << " field " << k;
                    ASSERT_EQ(fast.bad & ((std::uint64_t(1) << std::min(n, 63)) - 1),
                              slow.bad & ((std::uint64_t(1) << std::min(n, 63)) - 1));
                }
            }
            EXPECT_GT(lines_read, 1000);
        }
    });
}

// Step 1's walk over a CSV input: the record step finds each line's end in
// the marks, the reader takes the lines that lie whole in the words marked,
// and next() delivers the rest (a line that a chunk of marks or a block
// cuts, one longer than line_max before its CR LF is made LF). Each line is
// taken once, whatever the block, under its own number, to the same line or
// fault as the record step gives the line alone.
TEST(TextReader, RecordStepsTakeEachLineOnceWhateverTheBlock) {
    line_maker make(2612);
    std::vector<std::string> records;  // as read: CR LF or LF
    std::string bytes;
    while (bytes.size() < 300 * 1024) {
        std::string r;
        const unsigned shape = make.next() % 40;
        const int fields = shape == 0 ? 14 : shape == 1 ? 16 : 15;
        for (int f = 0; f < fields; ++f) {
            if (f) r += ',';
            const unsigned kind = make.next() % 8;
            std::string text(make.next() % (shape == 2 ? 70 : 12), "ab\x95\x5c"[make.next() % 4]);
            if (kind == 0) text += "\"\",";  // a quote and a comma inside quotes: the walk stops
            if (kind == 1 && shape == 3) text += '\t';  // refused where it is written
            r += kind < 2 || kind == 5 ? "\"" + text + "\"" : text;
        }
        // Some at the longest line, one byte more before CR LF is made LF,
        // and some with a CR of their own before the line's CR LF.
        if (r.size() > 1021 || shape == 4) r.resize(1021 + make.next() % 2, 'x');
        if (shape == 5) r += '\r';
        r += shape == 4 || make.next() % 3 ? "\r\n" : "\n";
        records.push_back(r);
        bytes += r;
    }
    records.push_back(std::string(1024, 'y') + "\r\n");  // too long: the step stops there
    bytes += records.back();
    // What the record step gives each line alone, as the reader delivers it.
    std::vector<std::string> want;
    for_each_mark_variant([&](mark_variant) {
        std::vector<std::string> alone;
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::string line = records[i];
            if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
            std::string got = std::to_string(i + 1) + ": ";
            if (line.size() > line_size - 1) {
                alone.push_back(got + "long");
                break;  // the step stops there
            }
            split_line tmp;
            char out[line_size];
            std::size_t len = 0;
            ken_seen none;
            auto f = record_step<ken_record>(marked_line(line).line(), tmp, none, [&](int) { return out; }, len);
            alone.push_back(got + (f ? "fault " + std::to_string(int(f.kind)) : std::string(out, len)));
        }
        if (want.empty()) want = alone;
        ASSERT_EQ(alone, want);
    });
    ASSERT_GT(want.size(), 1000u);
    for (const char* seen : {"fault 1", "fault 2", "long"})  // wrong field count, a TAB written
        ASSERT_TRUE(std::any_of(want.begin(), want.end(), [&](const std::string& w) { return w.find(seen) != w.npos; }))
            << seen;
    temp_dir dir;
    const auto path = dir.write("in", bytes + "\x1a");
    const std::size_t least = text_reader::min_block(line_size - 1);
    for_each_mark_variant([&](mark_variant) {
        for (std::size_t block : {least, least + 1, std::size_t(2047), std::size_t(4096), std::size_t(65537),
                                  text_reader::default_block}) {
            text_reader in(line_size - 1, mark_csv, block);
            ASSERT_TRUE(in.open(path.c_str()));
            std::vector<std::string> got;
            split_line tmp;
            char out[line_size];
            const std::string name = "in";
            const bool ended = take_record_lines(in, name, [&](line_start line, auto&& whole) {
                std::size_t len = 0;
                ken_seen none;
                auto f = record_step<ken_record>(line, whole, tmp, none, [&](int) { return out; }, len);
                if (f.kind == record_fault::partial) return true;
                got.push_back(std::to_string(in.line_no()) + ": " +
                              (f ? "fault " + std::to_string(int(f.kind)) : std::string(out, len)));
                return true;
            });
            if (!ended) got.push_back(std::to_string(in.line_no()) + ": long");
            ASSERT_EQ(got, want) << "block " << block;
        }
    });
}

// The lines must not depend on where the blocks end: a line cut by a block
// end, a CR at the end of one block and its LF at the start of the next.
TEST(TextReader, SameLinesWhateverTheBlockSize) {
    std::string bytes;
    for (int i = 0; i < 400; ++i) {
        bytes += std::string(std::size_t(i * 7 % 1030), char('a' + i % 26));
        bytes += i % 3 ? "\r\n" : "\n";
    }
    bytes += std::string(3000, 'L') + "\r\n\x1a";
    temp_dir dir;
    auto path = dir.write("in", bytes);
    const auto want = read_all(path);
    ASSERT_EQ(want.size(), 401u);
    const std::size_t least = text_reader::min_block(1023);
    for (std::size_t block : std::initializer_list<std::size_t>{least, least + 1, least + 2, 2047, 2048, 2049, 4096, 65537})
        EXPECT_EQ(read_all(path, block), want) << "block " << block;
}

// A last line that a later, shorter block ends, with no line end: its
// bytes are those of the file, never what an earlier block left in the
// buffer where the short one stops (LFs that would end it early, letters
// that would lengthen it).
TEST(TextReader, LastLineOfAShorterBlockHasNoStaleBytesTable) {
    const std::size_t least = text_reader::min_block(1023);
    temp_dir dir;
    for (std::size_t block : std::initializer_list<std::size_t>{least, 4096, text_reader::default_block}) {
        struct {
            const char* name;
            std::size_t in_first;  // bytes of the last line in the first block
            std::size_t in_last;   // and in the last, shorter one
        } cases[] = {
            {"in_the_last_block_only", 0, 5},
            {"across_the_blocks", 40, 7},
            {"one_byte", 0, 1},
            {"across_the_blocks_one_byte_after", 300, 1},
        };
        for (const auto& c : cases) {
            // Lines of 'a', 10 bytes each with CR LF, then one of 'c' up to
            // where the last line starts: the first block is full.
            const std::size_t head = block - c.in_first;
            std::string bytes;
            lines want;
            while (bytes.size() + 10 + 2 <= head) {
                bytes += "aaaaaaaa\r\n";
                want.push_back("aaaaaaaa\n");  // CR LF handed on as LF
            }
            want.push_back(std::string(head - bytes.size() - 1, 'c') + "\n");
            bytes += want.back();
            const std::string last(c.in_first + c.in_last, 'b');
            want.push_back(last);
            bytes += last;
            ASSERT_EQ(bytes.size(), block + c.in_last) << c.name;
            EXPECT_EQ(read_all(dir.write(c.name, bytes), block), want) << c.name << ", block " << block;
        }
    }
}

TEST(TextReader, ReadErrorIsAFailureNotAnEnd) {
    temp_dir dir;
    text_reader in(1023, mark_csv);
#ifdef _WIN32
    EXPECT_FALSE(in.open(dir.path().c_str()));  // Windows refuses to open a directory
    EXPECT_EQ(in.error(), EACCES);
#else
    ASSERT_TRUE(in.open(dir.path().c_str()));  // a directory opens, then cannot be read
    std::string_view line;
    EXPECT_EQ(in.next(line), st::failed);
    EXPECT_EQ(in.error(), EISDIR);
#endif
}

// The reader reads on past a Ctrl-Z to see that nothing but Ctrl-Z follows:
// a read that fails there is a failure, said as a read error, not the end
// of a file whose lines were all delivered. From a pipe that has nothing
// more for now and is not to be waited on, the read after the Ctrl-Z fails.
TEST(TextReader, ReadErrorAfterCtrlZIsAFailureNotAnEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "no pipe that fails a read here";
#else
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    const std::string bytes = "a\r\n\x1a\x1a";
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), long(bytes.size()));
    text_reader in(1023, mark_csv);
    ASSERT_TRUE(in.open_fd(fds[0]));
    std::string_view line;
    ASSERT_EQ(in.next(line), st::line);
    EXPECT_EQ(line, "a\n");
    EXPECT_EQ(in.next(line), st::failed);
    EXPECT_EQ(in.error(), EAGAIN);
    testing::internal::CaptureStderr();
    in.report("in");
    std::string said = testing::internal::GetCapturedStderr();
    std::erase(said, '\r');  // the console's CR LF on Windows, read back as text or not
    EXPECT_EQ(said, "pcdconv: in: read error: " + std::string(std::strerror(EAGAIN)) + "\n");
    close(fds[1]);
#endif
}

TEST(TextReader, MissingFileFailsToOpen) {
    temp_dir dir;
    text_reader in(1023, mark_csv);
    EXPECT_FALSE(in.open(dir.at("none").c_str()));
    EXPECT_EQ(in.error(), ENOENT);
}

TEST(TextReader, ReopenStartsAfresh) {
    temp_dir dir;
    text_reader in(1023, mark_csv);
    std::string_view line;
    ASSERT_TRUE(in.open(dir.write("a", "1\n2\n3\n").c_str()));
    ASSERT_EQ(in.next(line), st::line);
    ASSERT_TRUE(in.open(dir.write("b", "x\n").c_str()));
    ASSERT_EQ(in.next(line), st::line);
    EXPECT_EQ(line, "x\n");
    EXPECT_EQ(in.line_no(), 1);
    EXPECT_EQ(in.next(line), st::end);
}

}  // namespace
