// The record steps' lines and faults: each layout's columns, what refuses a
// record, the old and postal codes whatever their shape, and step 3's
// prefix and index line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "convert/steps.h"
#include "marked_line.h"

namespace {

// A record as published, its 0x5C second bytes (表, ソ) and half-width kana included.
const std::string ken_line =
    "13101,\"100  \",\"1000001\",\"\xc4\xb3\xb7\xae\xb3\xc4\",\"\xc1\xd6\xc0\xde\xb8\","
    "\"\xc1\xd6\xc0\xde\",\"\x93\x8c\x8b\x9e\x93\x73\",\"\x90\xe7\x91\xe3\x93\x63\x8b\xe6\","
    "\"\x95\x5c\x83\x5c\x92\xac\",0,0,0,0,0,0\n";

TEST(FormatKenRecord, FiveFieldsTabSeparated) {
    split_line tmp;
    char out[line_size];
    std::size_t len = 0;
    std::string_view ken_mei;
    marked_line line(ken_line);
    ASSERT_FALSE(format_ken_record(ken_mei, out, len, line.line(), tmp));
    // The three-digit old code keeps its two padding spaces.
    EXPECT_EQ(std::string(out, len),
              "100  \t1000001\t\x93\x8c\x8b\x9e\x93\x73\t\x90\xe7\x91\xe3\x93\x63\x8b\xe6\t"
              "\x95\x5c\x83\x5c\x92\xac\n");
    EXPECT_EQ(ken_mei, "\x93\x8c\x8b\x9e\x93\x73");
}

TEST(FormatKenRecord, RefusesWhatWouldBreakTheColumns) {
    split_line tmp;
    char out[line_size];
    std::size_t len = 0;
    std::string_view ken_mei;
    auto f = format_ken_record(ken_mei, out, len, marked_line("13101,\"100  \",\"1000001\"\n").line(), tmp);
    EXPECT_EQ(f.kind, record_fault::wrong_field_count);
    EXPECT_EQ(f.field, 3);
    std::string tabbed = ken_line;
    tabbed.insert(tabbed.find("\x95\x5c"), 1, '\t');
    f = format_ken_record(ken_mei, out, len, marked_line(tabbed).line(), tmp);
    EXPECT_EQ(f.kind, record_fault::bad_byte);
    EXPECT_EQ(f.field, 8);
}

TEST(FormatJigyosyoRecord, FourColumnsAddressJoined) {
    const std::string line =
        "01101,\"(\xb6\xcc\xde) \xc6\xce\xdd\",\"\x8a\x94\x8e\xae\x89\xef\x8e\xd0\",\"\x96\x6b\x8a\x43"
        "\x93\xb9\",\"\x8e\x44\x96\x79\x8e\x73\",\"\x95\x5c\x92\xac\",\"\x82\x54\x92\x9a\x96\xda\","
        "\"0608621\",\"060  \",\"\x8e\x44\x96\x79\x92\x86\x89\x9b\",0,0,0\n";
    split_line tmp;
    char out[line_size];
    std::size_t len = 0;
    ASSERT_FALSE(format_jigyosyo_record(out, len, marked_line(line).line(), tmp));
    EXPECT_EQ(std::string(out, len),
              "060  \t0608621\t\x8a\x94\x8e\xae\x89\xef\x8e\xd0\t"
              "\x96\x6b\x8a\x43\x93\xb9\x8e\x44\x96\x79\x8e\x73\x95\x5c\x92\xac\x82\x54\x92\x9a\x96\xda\n");
}

TEST(FormatJigyosyoRecord, EmptySubAreaEndsWithTownArea) {
    split_line tmp;
    char out[line_size];
    std::size_t len = 0;
    ASSERT_FALSE(format_jigyosyo_record(out, len, marked_line("0,1,N,P,C,T,\"\",Z,O,9,0,0,0\r\n").line(), tmp));
    EXPECT_EQ(std::string(out, len), "O\tZ\tN\tPCT\n");
}

// A TAB refuses a record exactly when it stands in a field that the line
// writes: the named columns and the fields checked must agree.
TEST(Formatters, WrittenFieldsAreTheCheckedOnes) {
    auto record = [](int fields, int tabbed) {
        std::string line;
        for (int k = 0; k < fields; ++k) line += (k ? ",\"f" : "\"f") + std::to_string(k) + (k == tabbed ? "\t\"" : "\"");
        return line + "\r\n";
    };
    split_line tmp;
    char out[line_size];
    std::size_t len;
    std::string_view ken_mei;
    for (int k = 0; k < 15; ++k) {
        const bool written = k == 1 || k == 2 || k == 6 || k == 7 || k == 8;
        auto f = format_ken_record(ken_mei, out, len, marked_line(record(15, k)).line(), tmp);
        EXPECT_EQ(f.kind, written ? record_fault::bad_byte : record_fault::none) << "address field " << k;
        if (written) {
            EXPECT_EQ(f.field, k);
        }
    }
    for (int k = 0; k < 13; ++k) {
        const bool written = k >= 2 && k <= 8;
        auto f = format_jigyosyo_record(out, len, marked_line(record(13, k)).line(), tmp);
        EXPECT_EQ(f.kind, written ? record_fault::bad_byte : record_fault::none) << "office field " << k;
        if (written) {
            EXPECT_EQ(f.field, k);
        }
    }
}

// The old code and the postal code, as the fields hold them, whether or
// not a record has the usual shape of the two (quoted, five and seven
// bytes) and the usual field before them, and when a quote inside a field
// has the line split byte by byte.
TEST(Formatters, OldCodeAndPostalCodeWhateverTheirShape) {
    split_line tmp;
    char out[line_size];
    std::size_t len;
    std::string_view ken_mei;
    const struct {
        const char* head;  // of an address record, through the postal code's comma
        const char* kana;  // the next field
        const char* want;  // the line's first two columns
    } ken_cases[] = {
        {"13101,\"100  \",\"1000001\",", "\"k\"", "100  \t1000001\t"},
        {"13101,x100  x,\"1000001\",", "\"k\"", "x100  x\t1000001\t"},
        {"13101,\"100  \",x1000001x,", "\"k\"", "100  \tx1000001x\t"},
        {"1310,\"100  \",\"1000001\",", "\"k\"", "100  \t1000001\t"},
        {"131011,\"100  \",\"1000001\",", "\"k\"", "100  \t1000001\t"},
        {"13101,\"100\",\"1000001\",", "\"k\"", "100\t1000001\t"},
        {"13101,\"100   \",\"100000\",", "\"k\"", "100   \t100000\t"},
        {"13101,\"100  \",\"10000012\",", "\"k\"", "100  \t10000012\t"},
        {"13101,\"1\"\"0  \",\"1000001\",", "\"k\"", "10  \t1000001\t"},
        {"13101,\"100  \",\"1000001\",", "\"a\"\"b\"", "100  \t1000001\t"},
    };
    for (const auto& c : ken_cases) {
        const std::string line = std::string(c.head) + c.kana + ",\"c\",\"t\",\"K\",\"C\",\"T\",0,0,0,0,0,0\r\n";
        ASSERT_FALSE(format_ken_record(ken_mei, out, len, marked_line(line).line(), tmp)) << line;
        EXPECT_EQ(std::string(out, len), std::string(c.want) + "K\tC\tT\n") << line;
    }
    const struct {
        const char* zip;
        const char* old_code;
        const char* want;
    } office_cases[] = {
        {"\"0608621\"", "\"060  \"", "060  \t0608621\t"},
        {"x0608621x", "\"060  \"", "060  \tx0608621x\t"},
        {"\"0608621\"", "x060  x", "x060  x\t0608621\t"},
        {"\"060862\"", "\"060   \"", "060   \t060862\t"},
        {"\"0608621\"", "\"060   \"", "060   \t0608621\t"},
        {"\"06086211\"", "\"060 \"", "060 \t06086211\t"},
        {"\"06086211\"", "\"060  \"", "060  \t06086211\t"},
        {"\"06\"\"08621\"", "\"060  \"", "060  \t0608621\t"},
    };
    for (const auto& c : office_cases) {
        // The name as it stands and as it is written: a quote inside it splits the line byte by byte.
        for (auto [name, written] : {std::pair{"\"N\"", "N"}, std::pair{"\"N\"\"n\"", "Nn"}}) {
            const std::string line = std::string("01101,\"k\",") + name + ",\"K\",\"C\",\"T\",\"R\"," + c.zip + "," +
                                     c.old_code + ",\"P\",0,0,0\r\n";
            ASSERT_FALSE(format_jigyosyo_record(out, len, marked_line(line).line(), tmp)) << line;
            EXPECT_EQ(std::string(out, len), std::string(c.want) + written + "\tKCTR\n") << line;
        }
    }
}

// A line that comes close to the longest is copied exactly: the step's
// wide copies, which write up to 31 bytes past a field's end, must stay
// within the room of line_size bytes that the loops give it. Here the last
// column's field fills nearly the whole line, and its copy would pass the
// room's end by up to 19 bytes.
TEST(Formatters, LongestLinesStayInTheirRoom) {
    split_line tmp;
    std::size_t len;
    std::string_view ken_mei;
    for (std::size_t n : {993, 994}) {
        const std::string field(n, 'T');
        const std::string ken = ",100  ,1000001,,,,K,C," + field + ",,,,,,\n";
        const std::string office = ",,N,K,C,T," + field + ",0608621,060  ,,,,\n";
        ASSERT_LT(ken.size(), line_size);
        ASSERT_LT(office.size(), line_size);
        char room[line_size + 64];
        std::memset(room, '#', sizeof room);
        ASSERT_FALSE(format_ken_record(ken_mei, room, len, marked_line(ken).line(), tmp)) << n;
        EXPECT_EQ(std::string(room, len), "100  \t1000001\tK\tC\t" + field + "\n");
        EXPECT_EQ(std::string(room + line_size, 64), std::string(64, '#')) << "address record, " << n;
        std::memset(room, '#', sizeof room);
        ASSERT_FALSE(format_jigyosyo_record(room, len, marked_line(office).line(), tmp)) << n;
        EXPECT_EQ(std::string(room, len), "060  \t0608621\tN\tKCT" + field + "\n");
        EXPECT_EQ(std::string(room + line_size, 64), std::string(64, '#')) << "office record, " << n;
    }
}

// Each record needs its own count of fields, the named columns': no more, no fewer.
TEST(Formatters, PublishedFieldCounts) {
    split_line tmp;
    char out[line_size];
    std::size_t len;
    std::string_view ken_mei;
    auto record = [](int fields) {
        std::string line = "0";
        for (int k = 1; k < fields; ++k) line += "," + std::to_string(k);
        return line + "\r\n";
    };
    for (int fields = 9; fields <= 17; ++fields) {
        auto f = format_ken_record(ken_mei, out, len, marked_line(record(fields)).line(), tmp);
        EXPECT_EQ(f.kind, fields == 15 ? record_fault::none : record_fault::wrong_field_count) << fields;
        if (f) {
            EXPECT_EQ(f.field, fields);
            EXPECT_EQ(f.needed, 15);
        }
        f = format_jigyosyo_record(out, len, marked_line(record(fields)).line(), tmp);
        EXPECT_EQ(f.kind, fields == 13 ? record_fault::none : record_fault::wrong_field_count) << fields;
        if (f) {
            EXPECT_EQ(f.field, fields);
            EXPECT_EQ(f.needed, 13);
        }
    }
}

TEST(PrefixValue, FirstThreeBytesAsANumber) {
    struct {
        const char* line;
        int value;
    } cases[] = {
        {"060  \t0600000", 60},
        {"001  \t0010000", 1},
        {"999", 999},
        {"12345\t", 123},
        {" 12\t", 12},   // leading white space
        {"+12\t", 12},   // one sign
        {"\t+5", 5},
        {"-5\t", -5},
        {"-99", -99},
        {" -5", -5},
        {"--5", 0},     // a second sign is no digit
        {"\n", 0},      // a blank line
        {"abc", 0},
        {"-", 0},
        {"1", 1},       // a short line: the rest reads as terminators
        {"1a2", 1},
        {"12\t", 12},   // digits stop at the first other byte
        {"12 ", 12},
        {"1\t", 1},
        {"1/2", 1},     // the bytes on either side of the digits
        {"1:2", 1},
        {"\r12", 12},   // every white space the conversion skips
        {"\v12", 12},
        {"\f12", 12},
        {"\n12", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(prefix_value(c.line), c.value) << '"' << c.line << '"';
}

// The index reads a line whose key is the line before's as that line: every
// line of up to four bytes of those prefix_value treats apart, against
// every other, has the same value as each line with its key, and lines
// whose first three bytes or shortness differ never share one.
TEST(PrefixKey, SameKeySameValue) {
    const std::string bytes = {'1', '2', ' ', '-', '+', '\n', '\r', 'a', '\x1a', '\0', '\x01', '\x04', '\x80', '\xff'};
    std::vector<std::string> lines = {""};
    for (std::size_t at = 0; at < lines.size() && lines[at].size() < 4; ++at)
        for (char b : bytes) lines.push_back(lines[at] + b);
    std::map<std::uint32_t, std::pair<std::string, int>> by_key;
    for (const auto& line : lines) {
        const auto [it, first] = by_key.try_emplace(prefix_key(line), line, prefix_value(line));
        if (first) continue;
        EXPECT_EQ(line.substr(0, 3), it->second.first.substr(0, 3)) << "key shared by different heads";
        EXPECT_EQ(std::min<std::size_t>(line.size(), 3), std::min<std::size_t>(it->second.first.size(), 3));
        EXPECT_EQ(prefix_value(line), it->second.second) << '"' << line << '"';
    }
    EXPECT_NE(prefix_key("12"), prefix_key(std::string("12\0", 3)));  // shortness counts: the rest reads as none
}

TEST(FormatPrefixLine, AtLeastThreeDigitsSignFirst) {
    struct {
        int prefix;
        const char* want;
    } cases[] = {
        {60, "060\tpn_x\n"}, {1, "001\tpn_x\n"}, {0, "000\tpn_x\n"},
        {999, "999\tpn_x\n"}, {-5, "-005\tpn_x\n"}, {-99, "-099\tpn_x\n"},
    };
    for (const auto& c : cases) {
        char out[64];
        std::size_t len = format_prefix_line(out, c.prefix, "pn_x");
        EXPECT_EQ(std::string(out, len), c.want) << c.prefix;
    }
}

}  // namespace
