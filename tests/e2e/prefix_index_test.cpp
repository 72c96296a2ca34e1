// Step 3 over prefecture files laid by hand: an empty address file leaves
// them as they are, so the index is built from exactly what a case lays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "fixture.h"
#include "records/csv_rule.h"
#include "records/ken_tbl.h"

namespace {

struct index_case {
    const char* name;
    std::map<int, std::string> files;  // prefecture files that differ from the fixture's
    std::map<int, std::string> lines;  // conversion DB lines (LF) each row adds, where not the fixture's
};

// The zipmap.pcd and standard output that the laid files give.
void expect_index(const index_case& c) {
    work_dir dir;
    dir.write("ken_all.csv", "");
    dir.write("Jigyosyo.csv", fixture_jigyosyo());
    std::string out, zipmap;
    for (int i = 0; i < int(ken_tbl.size()); ++i) {
        std::string file = result_file_of(i);
        dir.write(file, c.files.count(i) ? c.files.at(i) : fixture_ken_file(i));
        std::string added = c.lines.count(i) ? c.lines.at(i)
                                             : std::to_string(100 + 10 * i) + "\t" + std::string(ken_tbl[i].db_name) + "\n";
        out += "file=" + file + "\n" + added;
        for (char ch : added) zipmap += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    auto r = dir.run();
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.shown;
    EXPECT_EQ(r.err, console(empty_ken_all_said)) << c.name << "\n" << r.shown;
    EXPECT_EQ(r.out, console(out)) << c.name << "\n" << r.shown;
    EXPECT_EQ(dir.read("result/zipmap.pcd"), zipmap) << c.name << "\n" << r.shown;
}

TEST(PrefixIndex, CasesTable) {
    const std::string l1 = fixture_ken_file(1).substr(3);  // a line without its prefix
    const index_case cases[] = {
        {"fixture_as_laid", {}, {}},
        {"prefix_in_two_files_goes_to_the_first_row",
         {{0, "060" + l1 + "061" + l1}, {1, "061" + l1 + "060" + l1 + "030" + l1}},
         {{0, "060\tpn_hokkaido\n061\tpn_hokkaido\n"}, {1, "030\tpn_aomori\n"}}},
        {"first_occurrence_order_kept", {{0, "305" + l1 + "105" + l1 + "305" + l1 + "205" + l1}},
         {{0, "305\tpn_hokkaido\n105\tpn_hokkaido\n205\tpn_hokkaido\n"}}},
        {"values_below_100_padded", {{0, "001" + l1 + "060" + l1}},
         {{0, "001\tpn_hokkaido\n060\tpn_hokkaido\n"}}},
        {"white_space_and_plus_are_one_value", {{0, " 12" + l1 + "+12" + l1 + "012" + l1 + "\t12" + l1}},
         {{0, "012\tpn_hokkaido\n"}}},
        {"negative_value_signed", {{0, "-5 " + l1 + " -5" + l1}}, {{0, "-005\tpn_hokkaido\n"}}},
        // A line that reads as 0 is written once, like any other value.
        {"no_digit_reads_as_000_once", {{0, "\r\n" + std::string("abc") + l1 + "000" + l1 + "\r\n"}},
         {{0, "000\tpn_hokkaido\n"}}},
        // A line shorter than three bytes ends at its line end, CR LF or LF:
        // the next line's digits are not its own.
        {"short_lines_end_at_their_line_end", {{0, "7\r\n" + std::string("45\n") + "\r\n" + "123" + l1}},
         {{0, "007\tpn_hokkaido\n045\tpn_hokkaido\n000\tpn_hokkaido\n123\tpn_hokkaido\n"}}},
        {"empty_file_adds_no_line", {{5, ""}}, {{5, ""}}},
        // What follows the first line_size - 1 bytes of a line is not a line of its own.
        {"long_line_gives_one_prefix",
         {{0, "777" + std::string(line_size - 1 - 3, 'x') + "888" + std::string(3000, 'y') + "\r\n" + "060" + l1}},
         {{0, "777\tpn_hokkaido\n060\tpn_hokkaido\n"}}},
        {"ctrl_z_ends_a_file", {{0, "060" + l1 + "\x1a"}}, {{0, "060\tpn_hokkaido\n"}}},
    };
    for (const auto& c : cases) expect_index(c);
}

// Bytes after a Ctrl-Z in a prefecture file stop the step, with the number
// of the line where they stand, however many lines came before.
TEST(PrefixIndex, DataAfterCtrlZStopsTheStepTable) {
    const std::string l1 = fixture_ken_file(1).substr(3);
    std::string many;
    for (int i = 0; i < 400; ++i) many += "060" + l1;  // marked and walked in several stretches
    const struct {
        const char* name;
        std::string file;
        long line;
    } cases[] = {
        {"after_three_lines", "060" + l1 + "061" + l1 + "060" + l1 + "\x1a" + "062" + l1, 4},
        {"cutting_a_line_short", "060" + l1 + "061" + l1 + "06\x1a\x1a" + "zz", 3},
        {"after_many_lines", many + "061" + l1 + "\x1a\r\n", 402},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        ASSERT_EQ(dir.run().status, 0);
        dir.write("ken_all.csv", "");
        dir.write(result_file_of(0), c.file);
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console("file=result/hokkaido.pcd\n060\tpn_hokkaido\n061\tpn_hokkaido\n")) << c.name;
        EXPECT_EQ(r.err, console(empty_ken_all_said + "pcdconv: result/hokkaido.pcd:" + std::to_string(c.line) +
                                 ": data after the end-of-file mark (Ctrl-Z); is it two files joined?\n"))
            << c.name;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << c.name << ": the earlier index stays whole";
    }
}

// A prefecture file that cannot be opened stops the step with its message;
// so does what is no regular file (a directory, a FIFO, which must neither
// block nor feed the run).
TEST(PrefixIndex, PrefectureFileThatCannotBeReadTable) {
    const std::string stopped = "\n" + msg_ken_open + "=aomori.pcd\n";
    const bool win = windows_target();  // where a directory cannot be opened as a file
    enum class instead { nothing, directory, fifo };
    struct {
        const char* name;
        instead what;  // in place of aomori.pcd
        std::string err;
    } cases[] = {
        {"missing", instead::nothing, "pcdconv: result/aomori.pcd: cannot open: No such file or directory\n"},
        {"directory", instead::directory,
         win ? "pcdconv: result/aomori.pcd: cannot open: Permission denied\n"
             : "pcdconv: result/aomori.pcd: cannot open: not a regular file\n"},
        {"fifo", instead::fifo, "pcdconv: result/aomori.pcd: cannot open: not a regular file\n"},
    };
    for (const auto& c : cases) {
        if (c.what == instead::fifo && win) continue;  // no FIFOs there
        work_dir dir;
        lay_fixture(dir);
        ASSERT_EQ(dir.run().status, 0);
        std::filesystem::remove(dir.at("result/aomori.pcd"));
        if (c.what == instead::directory) std::filesystem::create_directory(dir.at("result/aomori.pcd"));
        if (c.what == instead::fifo) {
            ASSERT_EQ(::mkfifo(dir.at("result/aomori.pcd").c_str(), 0600), 0);
        }
        dir.write("ken_all.csv", "");
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console("file=result/hokkaido.pcd\n100\tpn_hokkaido\nfile=result/aomori.pcd\n" + stopped))
            << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(empty_ken_all_said + c.err)) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << c.name << ": the earlier index stays whole";
        EXPECT_FALSE(has_run_files(dir)) << c.name << "\n" << r.shown;
    }
}

}  // namespace
