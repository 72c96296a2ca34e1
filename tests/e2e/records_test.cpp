// Records that are refused, and the ones at the edges that are not. A refused
// record stops its step with the file and line named, and the file it would
// have gone into keeps what it had.
#include <gtest/gtest.h>

#include "fixture.h"
#include "records/ken_tbl.h"

namespace {

const std::string earlier = "earlier\r\n";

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

TEST(OfficeRecords, CasesTable) {
    const std::string ok_1023 = [] {  // 1023 bytes once its CR LF is read as LF
        std::string r = office("N");
        return office(std::string(1024 - r.size() + 1, 'N'));
    }();
    ASSERT_EQ(ok_1023.size(), 1024u);
    const std::string long_1024 = office(std::string(ok_1023.size() - office("").size() + 1, 'N'));
    struct {
        const char* name;
        std::string input;
        int status;
        std::string err;
        std::string written;  // jigyosyo.pcd afterwards
    } cases[] = {
        {"line_of_1023_bytes", offices_with(ok_1023), 0, "", ""},
        {"line_of_1024_bytes", offices_with(long_1024), 1,
         "pcdconv: Jigyosyo.csv:3: line longer than 1023 bytes\n", earlier},
        {"nine_fields", offices_with("0,1,2,3,4,5,6,7,8\r\n"), 1,
         "pcdconv: Jigyosyo.csv:3: record has 9 fields, at least 10 are needed\n", earlier},
        {"blank_line", offices_with("\r\n"), 1,
         "pcdconv: Jigyosyo.csv:3: record has 1 field, at least 10 are needed\n", earlier},
        {"tab_in_office_name", offices_with(office("a\tb")), 1,
         "pcdconv: Jigyosyo.csv:3: field 3 holds a TAB, CR or NUL byte\n", earlier},
        {"lone_cr_in_office_name", offices_with(office("a\rb")), 1,
         "pcdconv: Jigyosyo.csv:3: field 3 holds a TAB, CR or NUL byte\n", earlier},
        {"nul_in_office_name", offices_with(office(std::string("a\0b", 3))), 1,
         "pcdconv: Jigyosyo.csv:3: field 3 holds a TAB, CR or NUL byte\n", earlier},
        {"unbalanced_quote", offices_with("0,\"1,2,3,4,5,6,7,8,9,10\r\n"), 1,
         "pcdconv: Jigyosyo.csv:3: record has 2 fields, at least 10 are needed\n", earlier},
        {"records_after_ctrl_z", lines(fixture_jigyosyo(), 0, 2) + "\x1a" + lines(fixture_jigyosyo(), 2, 3), 1,
         "pcdconv: Jigyosyo.csv:3: data after the end-of-file mark (Ctrl-Z); is it two files joined?\n",
         earlier},
        {"ctrl_z_at_the_end", fixture_jigyosyo() + "\x1a", 0, "", fixture_jigyosyo_pcd()},
        {"no_final_line_break", fixture_jigyosyo().substr(0, fixture_jigyosyo().size() - 2), 0, "",
         fixture_jigyosyo_pcd()},
        {"empty_input", "", 0, "", ""},
    };
    // The line of 1023 bytes comes out whole.
    cases[0].written = lines(fixture_jigyosyo_pcd(), 0, 2) + "060  \t0608621\t" +
                       std::string(ok_1023.size() - office("").size(), 'N') + "\t" +
                       std::string(ken_tbl[0].name) + city + town + "\r\n" + lines(fixture_jigyosyo_pcd(), 2, 3);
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
        EXPECT_EQ(dir.result_names().size(), c.status ? 48u : 49u) << c.name << "\n" << r.shown;
    }
}

// The fixture's addresses with line 3 (Iwate's record) replaced by `bad`.
std::string addresses_with(const std::string& bad) {
    auto all = fixture_ken_all();
    return lines(all, 0, 2) + bad + lines(all, 3, 47);
}

std::string address_in(std::string_view ken) { return ken_record("020  ", "0200001", ken, city, town); }

TEST(AddressRecords, RefusedCasesTable) {
    const std::string hokkaido(ken_tbl[0].name);
    const std::string unknown = "pcdconv: ken_all.csv:3: the prefecture name is none of the 47 (is the file in Shift-JIS?)\n";
    struct {
        const char* name;
        std::string bad;
        std::string err;
    } cases[] = {
        {"trailing_space", address_in(hokkaido + " "), unknown},
        {"beginning_of_a_name", address_in(hokkaido.substr(0, 4)), unknown},
        {"longer_than_any_name", address_in(hokkaido + hokkaido), unknown},
        {"empty_name", address_in(""), unknown},
        {"utf8_name", address_in("\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93"), unknown},
        {"too_few_fields", "01101,\"020  \",\"0200001\"\r\n",
         "pcdconv: ken_all.csv:3: record has 3 fields, at least 10 are needed\n"},
        {"tab_in_town", ken_record("020  ", "0200001", ken_tbl[1].name, city, town + "\t"),
         "pcdconv: ken_all.csv:3: field 9 holds a TAB, CR or NUL byte\n"},
        {"line_too_long", ken_record("020  ", "0200001", ken_tbl[1].name, city, std::string(1100, 'T')),
         "pcdconv: ken_all.csv:3: line longer than 1023 bytes\n"},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        dir.write("ken_all.csv", addresses_with(c.bad));
        dir.write("result/aomori.pcd", earlier);
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console("file=hokkaido.pcd\nfile=aomori.pcd\n")) << c.name << "\n" << r.shown;
        // The step publishes nothing: Aomori's file is as it was, Hokkaido's never came.
        EXPECT_EQ(dir.read("result/aomori.pcd"), earlier) << c.name;
        EXPECT_EQ(dir.result_names(), std::vector<std::string>{"aomori.pcd"}) << c.name << "\n" << r.shown;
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
    EXPECT_TRUE(dir.result_names().empty()) << r.shown;
}

}  // namespace
