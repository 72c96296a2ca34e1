// Records that are refused, and the ones at the edges that are not. A refused
// record stops its step with the file and line named, and the file it would
// have gone into keeps what it had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <climits>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "records/csv_rule.h"
#include "records/ken_tbl.h"

namespace {

std::string lines(const std::string& text, int from, int to) {  // lines [from, to), from 0
    std::size_t b = 0;
    for (int i = 0; i < from; ++i) b = text.find('\n', b) + 1;
    std::size_t e = b;
    for (int i = from; i < to && e < text.size(); ++i) e = text.find('\n', e) + 1;
    return text.substr(b, e - b);
}

// The fixture's offices with `insert` standing as line 3.
std::string offices_with(const std::string& insert) {
    auto all = fixture_jigyosyo();
    return lines(all, 0, 2) + insert + lines(all, 2, 3);
}

std::string office(std::string_view name) {
    return office_record(name, ken_tbl[0].name, city, town, "", "0608621", "060  ");
}

// record with byte put into its field n (from 0), inside the quotes of a
// quoted field. The fixture's fields hold no comma.
std::string with_byte_in_field(const std::string& record, int n, char byte) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = record.find(',', at) + 1;
    if (record[at] == '"') ++at;
    return record.substr(0, at) + byte + record.substr(at);
}

// The bytes that would break a tab-separated line, and the fields that each
// step writes (from 0, as field_at counts; messages count from 1).
const struct {
    const char* name;
    char byte;
} bad_bytes[] = {{"tab", '\t'}, {"cr", '\r'}, {"nul", '\0'}};
constexpr int ken_fields = 15, office_fields = 13;
bool ken_writes(int n) { return n == 1 || n == 2 || (n >= 6 && n <= 8); }
bool office_writes(int n) { return n >= 2 && n <= 8; }

const std::string unknown_ken = "the prefecture name is none of the 47 (is the file in Shift-JIS?)";

std::string bad_byte_why(int n) { return "field " + std::to_string(n + 1) + " holds a TAB, CR or NUL byte"; }

TEST(OfficeRecords, CasesTable) {
    const std::string ok_1023 = [] {  // line_size - 1 bytes once its CR LF is read as LF
        std::string r = office("N");
        return office(std::string(line_size - r.size() + 1, 'N'));
    }();
    ASSERT_EQ(ok_1023.size(), line_size);
    const std::string long_1024 = office(std::string(ok_1023.size() - office("").size() + 1, 'N'));
    struct office_case {
        std::string name;
        std::string input;
        int status;
        std::string err;
        std::string written;  // jigyosyo.pcd afterwards
    };
    std::vector<office_case> cases = {
        {"line_of_1023_bytes", offices_with(ok_1023), 0, "", ""},
        {"line_of_1024_bytes", offices_with(long_1024), 1,
         "pcdconv: Jigyosyo.csv:3: line longer than 1023 bytes\n", earlier},
        {"nine_fields", offices_with("0,1,2,3,4,5,6,7,8\r\n"), 1,
         "pcdconv: Jigyosyo.csv:3: record has 9 fields, the published layout has 13\n", earlier},
        {"blank_line", offices_with("\r\n"), 1,
         "pcdconv: Jigyosyo.csv:3: record has 1 field, the published layout has 13\n", earlier},
        {"tab_in_office_name", offices_with(office("a\tb")), 1,
         "pcdconv: Jigyosyo.csv:3: field 3 holds a TAB, CR or NUL byte\n", earlier},
        {"lone_cr_in_office_name", offices_with(office("a\rb")), 1,
         "pcdconv: Jigyosyo.csv:3: field 3 holds a TAB, CR or NUL byte\n", earlier},
        {"nul_in_office_name", offices_with(office(std::string("a\0b", 3))), 1,
         "pcdconv: Jigyosyo.csv:3: field 3 holds a TAB, CR or NUL byte\n", earlier},
        {"unbalanced_quote", offices_with("0,\"1,2,3,4,5,6,7,8,9,10\r\n"), 1,
         "pcdconv: Jigyosyo.csv:3: record has 2 fields, the published layout has 13\n", earlier},
        {"records_after_ctrl_z", lines(fixture_jigyosyo(), 0, 2) + "\x1a" + lines(fixture_jigyosyo(), 2, 3), 1,
         "pcdconv: Jigyosyo.csv:3: data after the end-of-file mark (Ctrl-Z); is it two files joined?\n",
         earlier},
        {"ctrl_z_inside_a_record", lines(fixture_jigyosyo(), 0, 2) + "01101,\x1a" + lines(fixture_jigyosyo(), 2, 3), 1,
         "pcdconv: Jigyosyo.csv:3: data after the end-of-file mark (Ctrl-Z); is it two files joined?\n",
         earlier},
        {"ctrl_z_at_the_end", fixture_jigyosyo() + "\x1a", 0, "", fixture_jigyosyo_pcd()},
        // A file cut short: its last line has no line end, wherever the cut came.
        {"no_final_line_break", fixture_jigyosyo().substr(0, fixture_jigyosyo().size() - 2), 1,
         "pcdconv: Jigyosyo.csv:3: the last line has no line end: the file looks cut short\n", earlier},
        {"cut_in_the_flags", fixture_jigyosyo().substr(0, fixture_jigyosyo().size() - 5), 1,
         "pcdconv: Jigyosyo.csv:3: the last line has no line end: the file looks cut short\n", earlier},
        {"cut_inside_a_quoted_field", lines(fixture_jigyosyo(), 0, 2) + office("N").substr(0, 12), 1,
         "pcdconv: Jigyosyo.csv:3: the last line has no line end: the file looks cut short\n", earlier},
        {"cut_before_ctrl_z", fixture_jigyosyo().substr(0, fixture_jigyosyo().size() - 2) + "\x1a", 1,
         "pcdconv: Jigyosyo.csv:3: the last line has no line end: the file looks cut short\n", earlier},
        {"lf_only_at_the_end", fixture_jigyosyo().substr(0, fixture_jigyosyo().size() - 2) + "\n", 0, "",
         fixture_jigyosyo_pcd()},
        {"twelve_fields", offices_with(office("N").substr(0, office("N").size() - 4) + "\r\n"), 1,
         "pcdconv: Jigyosyo.csv:3: record has 12 fields, the published layout has 13\n", earlier},
        {"fourteen_fields", offices_with(office("N").substr(0, office("N").size() - 2) + ",0\r\n"), 1,
         "pcdconv: Jigyosyo.csv:3: record has 14 fields, the published layout has 13\n", earlier},
        {"address_record", offices_with(ken_record("020  ", "0200001", ken_tbl[0].name, city, town)), 1,
         "pcdconv: Jigyosyo.csv:3: record has 15 fields, the published layout has 13\n", earlier},
        {"empty_input", "", 0, "pcdconv: Jigyosyo.csv: is empty: jigyosyo.pcd is emptied\n", ""},
        // A name that is none of the 47 would put foreign bytes into a
        // Shift-JIS data set: another character set, or shifted columns.
        {"unknown_prefecture", offices_with(office_record("N", "\x93\x8c\x8b\x9e", city, town, "", "1000001", "100  ")), 1,
         "pcdconv: Jigyosyo.csv:3: " + unknown_ken + "\n", earlier},
        {"name_of_the_record_before_then_more",
         offices_with(office_record("N", std::string(ken_tbl[12].name) + "A", city, town, "", "1000001", "100  ")), 1,
         "pcdconv: Jigyosyo.csv:3: " + unknown_ken + "\n", earlier},
        {"column_shifted", offices_with(office_record("N", city, town, "", "", "1000001", "100  ")), 1,
         "pcdconv: Jigyosyo.csv:3: " + unknown_ken + "\n", earlier},
        {"utf8_edition", office_record("\xe6\xa0\xaa", "\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93", "\xe5\xb8\x82", "",
                                       "", "0608621", "060  ") + fixture_jigyosyo(), 1,
         "pcdconv: Jigyosyo.csv:1: " + unknown_ken + "\n", earlier},
    };
    // The line of 1023 bytes comes out whole.
    cases[0].written = lines(fixture_jigyosyo_pcd(), 0, 2) + "060  \t0608621\t" +
                       std::string(ok_1023.size() - office("").size(), 'N') + "\t" +
                       std::string(ken_tbl[0].name) + city + town + "\r\n" + lines(fixture_jigyosyo_pcd(), 2, 3);
    // Each byte in each field: refused in a field that is written, kept out
    // of the line in one that is not.
    const std::string kept = lines(fixture_jigyosyo_pcd(), 0, 2) + "060  \t0608621\tN\t" +
                             std::string(ken_tbl[0].name) + city + town + "\r\n" + lines(fixture_jigyosyo_pcd(), 2, 3);
    for (int n = 0; n < office_fields; ++n)
        for (const auto& b : bad_bytes) {
            auto input = offices_with(with_byte_in_field(office("N"), n, b.byte));
            std::string name = std::string(b.name) + "_in_field_" + std::to_string(n);
            if (office_writes(n))
                cases.push_back({name, input, 1, "pcdconv: Jigyosyo.csv:3: " + bad_byte_why(n) + "\n", earlier});
            else
                cases.push_back({name, input, 0, "", kept});
        }
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        dir.write("Jigyosyo.csv", c.input);
        dir.write("result/jigyosyo.pcd", earlier);
        auto r = dir.run();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console(c.status ? fixture_step1_stdout() : fixture_stdout())) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/jigyosyo.pcd"), c.written) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.result_names().size(), outputs_through_step(c.status ? 2 : 3)) << c.name << "\n" << r.shown;
    }
}

// The fixture's addresses with the record of row after + 1 replaced by `bad`.
std::string addresses_with(const std::string& bad, int after = 1) {
    auto all = fixture_ken_all();
    return lines(all, 0, after + 1) + bad + lines(all, after + 2, int(ken_tbl.size()));
}

std::string address_in(std::string_view ken) { return ken_record("020  ", "0200001", ken, city, town); }

std::string file_of(int row) { return ken_files().at(row); }

// An address record whose line is read_len bytes once read (CR LF as LF),
// ended by CR LF or by LF: its town area fills it.
std::string address_read_as(std::size_t read_len, bool crlf, int row, std::string* town_area = nullptr) {
    const std::size_t base = ken_record(fixture_old(row), fixture_zip(row), ken_tbl[row].name, city, "").size() - 1;
    const std::string t(read_len - base, 'T');
    if (town_area) *town_area = t;
    std::string r = ken_record(fixture_old(row), fixture_zip(row), ken_tbl[row].name, city, t);
    if (!crlf) r.replace(r.size() - 2, 2, "\n");
    return r;
}

TEST(AddressRecords, RefusedCasesTable) {
    const std::string hokkaido(ken_tbl[0].name), kanagawa(ken_tbl[13].name);
    const std::string& unknown = unknown_ken;
    const std::string aomori = address_in(ken_tbl[1].name);
    struct refused_case {
        std::string name;
        std::string bad;
        std::string why;    // the diagnostic after "ken_all.csv:LINE: "
        int after = 1;      // the fixture's row that stands before it (Aomori)
        bool cut = false;   // the file ends with it: the later rows are not there
    };
    std::vector<refused_case> cases = {
        {"trailing_space", address_in(hokkaido + " "), unknown},
        {"beginning_of_a_name", address_in(hokkaido.substr(0, 4)), unknown},
        {"longer_than_any_name", address_in(hokkaido + hokkaido), unknown},
        {"empty_name", address_in(""), unknown},
        {"utf8_name", address_in("\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93"), unknown},
        // Names that differ from the previous record's only late, or by
        // what follows it: the record is still no longer of its prefecture.
        {"previous_name_then_a_letter", address_in(hokkaido + "A"), unknown, 0},
        {"previous_name_then_a_space", address_in(hokkaido + " "), unknown, 0},
        {"previous_name_then_a_full_width_letter", address_in(hokkaido + "\x82\x60"), unknown, 0},
        {"beginning_of_the_previous_name", address_in(hokkaido.substr(0, 4)), unknown, 0},
        {"last_byte_differs_from_the_previous_name", address_in(hokkaido.substr(0, 5) + "\xba"), unknown, 0},
        {"first_six_bytes_of_the_previous_name", address_in(kanagawa.substr(0, 6) + "\x93\x73"), unknown, 13},
        {"too_few_fields", "01101,\"020  \",\"0200001\"\r\n", "record has 3 fields, the published layout has 15"},
        {"fourteen_fields", aomori.substr(0, aomori.size() - 4) + "\r\n",
         "record has 14 fields, the published layout has 15"},
        {"sixteen_fields", std::string(aomori).insert(aomori.size() - 2, ",0"),
         "record has 16 fields, the published layout has 15"},
        {"office_record", office_record("N", ken_tbl[1].name, city, town, "", "0200001", "020  "),
         "record has 13 fields, the published layout has 15"},
        // Cut short: the file ends with the record, without its line end.
        {"cut_in_the_flags", aomori.substr(0, aomori.size() - 6),
         "the last line has no line end: the file looks cut short", 1, true},
        {"cut_in_the_last_field", aomori.substr(0, aomori.size() - 3),
         "the last line has no line end: the file looks cut short", 1, true},
        {"cut_before_its_line_end", aomori.substr(0, aomori.size() - 2),
         "the last line has no line end: the file looks cut short", 1, true},
        {"cut_before_ctrl_z", aomori.substr(0, aomori.size() - 2) + "\x1a",
         "the last line has no line end: the file looks cut short", 1, true},
        {"cut_before_ctrl_z_padding", aomori.substr(0, aomori.size() - 2) +
                                          std::string(300, '\x1a'),
         "the last line has no line end: the file looks cut short", 1, true},
        {"tab_in_town", ken_record("020  ", "0200001", ken_tbl[1].name, city, town + "\t"),
         "field 9 holds a TAB, CR or NUL byte"},
        {"line_too_long", ken_record("020  ", "0200001", ken_tbl[1].name, city, std::string(1100, 'T')),
         "line longer than 1023 bytes"},
        {"line_of_1024_bytes_crlf", address_read_as(line_size, true, 1), "line longer than 1023 bytes"},
        {"line_of_1024_bytes_lf", address_read_as(line_size, false, 1), "line longer than 1023 bytes"},
    };
    for (int n = 0; n < ken_fields; ++n)
        for (const auto& b : bad_bytes)
            if (ken_writes(n))
                cases.push_back({std::string(b.name) + "_in_field_" + std::to_string(n),
                                 with_byte_in_field(address_in(ken_tbl[1].name), n, b.byte), bad_byte_why(n)});
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        dir.write("ken_all.csv", c.cut ? lines(fixture_ken_all(), 0, c.after + 1) + c.bad : addresses_with(c.bad, c.after));
        // The file of the stretch that the record ends or belongs to had this.
        const result_files before = {{file_of(c.after), earlier}};
        dir.write("result/" + file_of(c.after), earlier);
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console("pcdconv: ken_all.csv:" + std::to_string(c.after + 2) + ": " + c.why + "\n"))
            << c.name << "\n" << r.shown;
        std::string out;
        for (int i = 0; i <= c.after; ++i) out += "file=" + file_of(i) + "\n";
        EXPECT_EQ(r.out, console(out)) << c.name << "\n" << r.shown;
        expect_left_by_failed_step1(dir, r, c.name, before);
    }
}

// The longest line that step 1 takes, counted as read, whatever ends it.
TEST(AddressRecords, LineOf1023BytesIsWholeTable) {
    for (bool crlf : {true, false}) {
        const char* name = crlf ? "ended_by_crlf" : "ended_by_lf";
        std::string t;
        const std::string record = address_read_as(line_size - 1, crlf, 2, &t);
        ASSERT_EQ(record.size(), line_size - 1 + crlf) << name;
        work_dir dir;
        lay_fixture(dir);
        dir.write("ken_all.csv", addresses_with(record));
        auto r = dir.run();
        EXPECT_EQ(r.status, 0) << name << "\n" << r.shown;
        EXPECT_EQ(r.err, "") << name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/" + file_of(2)), ken_line(fixture_old(2), fixture_zip(2), ken_tbl[2].name, city, t))
            << name;
    }
}

// A TAB, CR or NUL in a field that step 1 does not write changes nothing.
TEST(AddressRecords, BadByteInAFieldNotWrittenPassesTable) {
    const std::string iwate = lines(fixture_ken_all(), 2, 3), iwate_file = "result/" + file_of(2);
    for (int n = 0; n < ken_fields; ++n)
        for (const auto& b : bad_bytes) {
            if (ken_writes(n)) continue;
            const std::string name = std::string(b.name) + "_in_field_" + std::to_string(n);
            work_dir dir;
            lay_fixture(dir);
            dir.write("ken_all.csv", addresses_with(with_byte_in_field(iwate, n, b.byte)));
            auto r = dir.run();
            EXPECT_EQ(r.status, 0) << name << "\n" << r.shown;
            EXPECT_EQ(r.err, "") << name << "\n" << r.shown;
            EXPECT_EQ(dir.read(iwate_file), fixture_ken_file(2)) << name;
        }
}

TEST(AddressRecords, UnknownFirstRecordPrintsNothing) {
    work_dir dir;
    lay_fixture(dir);
    dir.write("ken_all.csv", address_in("\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93") + fixture_ken_all());
    auto r = dir.run();
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.out, "") << r.shown;
    EXPECT_EQ(r.err, console("pcdconv: ken_all.csv:1: the prefecture name is none of the 47 (is the file in "
                             "Shift-JIS?)\n")) << r.shown;
    expect_left_by_failed_step1(dir, r, "unknown_first_record", {});
}

}  // namespace

namespace {

// Bytes that show where a copy stopped: no two neighbours alike.
std::string field_of(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += char('a' + i % 26);
    return s;
}

std::string unquoted(std::string record) {
    std::erase(record, '"');
    return record;
}

// Whole runs on files larger than two read blocks of 256 KiB, so that
// records cross block ends: Hokkaido's records in turn quoted and unquoted,
// with town areas of 33 to 97 bytes (more than one 32-byte piece, and pieces
// cut anywhere); offices with fields of that kind. The same bytes fed
// through a FIFO in pieces of up to 4 KiB, each drained before the next,
// come out the same.
TEST(WholeRun, LongFieldsAcrossReadBlocksTable) {
    const std::size_t lengths[] = {33, 40, 63, 64, 65, 97};
    std::string ken_all, hokkaido;
    for (int i = 0; i < 6000; ++i) {
        const std::string zip = std::to_string(1000000 + i), t = field_of(lengths[i % 6]);
        const auto record = ken_record(fixture_old(0), zip, ken_tbl[0].name, city, t);
        ken_all += i % 2 ? unquoted(record) : record;
        hokkaido += ken_line(fixture_old(0), zip, ken_tbl[0].name, city, t);
    }
    const auto all = fixture_ken_all();
    ken_all += all.substr(all.find(ken_record_of(1, fixture_zip(1))));
    ASSERT_GT(ken_all.size(), 512u * 1024 + 4096);
    std::string jigyosyo, offices_pcd;
    for (std::size_t n : lengths) {
        const auto name = field_of(n + 1), t = field_of(n), rest = field_of(n + 2);
        jigyosyo += office_record(name, ken_tbl[0].name, city, t, rest, "0608622", "060  ");
        offices_pcd += "060  \t0608622\t" + name + "\t" + std::string(ken_tbl[0].name) + city + t + rest + "\r\n";
    }
    jigyosyo += unquoted(office_record(field_of(50), ken_tbl[0].name, city, field_of(70), "", "0608623", "060  "));
    offices_pcd += "060  \t0608623\t" + field_of(50) + "\t" + std::string(ken_tbl[0].name) + city + field_of(70) + "\r\n";
    jigyosyo += fixture_jigyosyo();
    offices_pcd += fixture_jigyosyo_pcd();
    for (bool fifo : {false, true}) {
        const char* name = fifo ? "fifo_in_pieces" : "regular_file";
        if (fifo && windows_target()) continue;  // FIFOs are a POSIX matter
        work_dir dir;
        lay_fixture(dir);
        dir.write("Jigyosyo.csv", jigyosyo);
        run_result r;
        if (fifo) {
            std::remove(dir.at("ken_all.csv").c_str());
            ASSERT_EQ(::mkfifo(dir.at("ken_all.csv").c_str(), 0600), 0);
            auto run = dir.start();
            int fd = fifo_writer(dir.at("ken_all.csv"));
            ASSERT_GE(fd, 0);
            const std::size_t pieces[] = {4096, 1, 4095, 777, 2048, 3};
            for (std::size_t at = 0, k = 0; at < ken_all.size(); ++k) {
                const std::size_t n = std::min(pieces[k % 6], ken_all.size() - at);
                ASSERT_EQ(::write(fd, ken_all.data() + at, n), ssize_t(n));
                at += n;
                int left = 1;
                for (int i = 0; i < 20000 && ::ioctl(fd, FIONREAD, &left) == 0 && left > 0; ++i) ::usleep(50);
                ASSERT_EQ(left, 0) << "the run stopped reading at byte " << at;
            }
            ::close(fd);
            r = run.wait();
        } else {
            dir.write("ken_all.csv", ken_all);
            r = dir.run();
        }
        EXPECT_EQ(r.status, 0) << name << "\n" << r.shown;
        EXPECT_EQ(r.err, "") << name << "\n" << r.shown;
        EXPECT_EQ(r.out, console(fixture_stdout())) << name << "\n" << r.shown;
        EXPECT_TRUE(dir.read(result_file_of(0)) == hokkaido) << name << ": " << result_file_of(0) << " differs";
        for (int i = 1; i < int(ken_tbl.size()); ++i)
            EXPECT_EQ(dir.read(result_file_of(i)), fixture_ken_file(i)) << name;
        EXPECT_EQ(dir.read("result/jigyosyo.pcd"), offices_pcd) << name;
        EXPECT_EQ(dir.read("result/zipmap.pcd"), fixture_zipmap()) << name;
    }
}

// A FIFO's reads are as long as what waits in it: a long read, a shorter
// one of whole records, and then the rest, its first record unquoted. The
// shorter read ends at each of 64 places of a 64-byte word in turn; the
// bytes after its end, up to the end of their word, are still the longer
// read's, and hold an odd number of quotes, the last at the word's end.
// Each run comes out as the same bytes read from a file do.
TEST(WholeRun, FifoReadsOfChosenLengthsTable) {
    if (windows_target()) GTEST_SKIP() << "FIFOs are a POSIX matter";
    auto hokkaido = [](int i, std::size_t town_length) {
        return ken_record(fixture_old(0), std::to_string(600000 + i), ken_tbl[0].name, city, field_of(town_length));
    };
    const auto all = fixture_ken_all();
    const std::string rest = unquoted(hokkaido(999, 5)) + all.substr(all.find(ken_record_of(1, fixture_zip(1))));
    for (std::size_t pad = 0; pad < 64; ++pad) {
        std::string second = hokkaido(100, 1 + pad);
        for (int i = 1; second.size() < 3000; ++i) second += hokkaido(100 + i, 5);
        const std::string name = "second_read_" + std::to_string(second.size()) + "_bytes";
        const std::size_t quote_at = second.size() / 64 * 64 + 63;
        if (quote_at == second.size()) continue;  // the read ends its word: nothing of the first stays in it
        // The first read, its first town area as long as leaves those quotes.
        std::string first;
        auto odd_quotes = [&] {
            if (first.size() <= quote_at || first[quote_at] != '"') return false;
            return std::count(first.begin() + long(second.size()) + 1, first.begin() + long(quote_at) + 1, '"') % 2 == 1;
        };
        for (std::size_t shift = 0; shift < 64 && !odd_quotes(); ++shift) {
            first = hokkaido(0, 1 + shift);
            for (int i = 1; first.size() < 3900; ++i) first += hokkaido(i, 5);
        }
        ASSERT_TRUE(odd_quotes()) << name;
        const std::string pieces[] = {first, second, rest};
        ASSERT_LE(pieces[0].size(), std::size_t(PIPE_BUF));  // each piece one read
        ASSERT_LT(pieces[1].size(), pieces[0].size());
        work_dir file_dir, fifo_dir;
        lay_fixture(file_dir);
        file_dir.write("ken_all.csv", pieces[0] + pieces[1] + pieces[2]);
        const auto want = file_dir.run();
        ASSERT_EQ(want.status, 0) << name << "\n" << want.shown;
        lay_fixture(fifo_dir);
        std::remove(fifo_dir.at("ken_all.csv").c_str());
        ASSERT_EQ(::mkfifo(fifo_dir.at("ken_all.csv").c_str(), 0600), 0);
        auto run = fifo_dir.start();
        const int fd = fifo_writer(fifo_dir.at("ken_all.csv"));
        ASSERT_GE(fd, 0);
        for (const auto& piece : pieces) {
            ASSERT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
            int left = 1;
            ASSERT_TRUE(wait_until([&] { return ::ioctl(fd, FIONREAD, &left) == 0 && left == 0; })) << name;
        }
        ::close(fd);
        const auto got = run.wait();
        EXPECT_EQ(got.status, want.status) << name << "\n" << got.shown;
        EXPECT_EQ(got.out, want.out) << name;
        EXPECT_EQ(got.err, want.err) << name;
        EXPECT_EQ(fifo_dir.result_names(), file_dir.result_names()) << name;
        for (const auto& n : run_outputs())
            EXPECT_TRUE(fifo_dir.read("result/" + n) == file_dir.read("result/" + n)) << name << ": " << n << " differs";
    }
}

}  // namespace
