// The CSV split: the byte-by-byte rule on chosen lines, the fast split over
// the marks against that rule on any bytes, the field accessor beyond the
// last field, and the check of a record's field count and written bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "convert/steps.h"
#include "mark_variants.h"
#include "marked_line.h"
#include "records/csv_fields.h"
#include "records/record_fault.h"

namespace {

std::vector<std::string> fields_of(const split_line& s) {
    std::vector<std::string> f;
    for (int n = 0; n < s.count; ++n) f.emplace_back(field_at(s, n));
    return f;
}

struct split_case {
    const char* name;
    std::string line;
    std::vector<std::string> fields;
};

TEST(SplitCsvLine, CasesTable) {
    const split_case cases[] = {
        {"quotes_dropped_commas_cut", "1,\"060  \",\"x\"\n", {"1", "060  ", "x\n"}},
        {"two_commas_give_empty_field", "a,,b", {"a", "", "b"}},
        {"leading_comma_gives_empty_field_0", ",a", {"", "a"}},
        {"quoted_empty_string_is_empty", "\"\",a", {"", "a"}},
        {"quote_inside_field_joins_its_sides", "ab\"cd,e", {"abcd,e"}},
        {"doubled_quote_in_field_disappears", "\"a\"\"b\",c", {"ab", "c"}},
        // A comma between quotes is data; the published files never rely on
        // the opposite, and cutting there would shift every later field.
        {"quoted_comma_stays_in_one_field", "\"a,b\",c", {"a,b", "c"}},
        {"unbalanced_quote_keeps_rest_in_one_field", "\"a,b,c\n", {"a,b,c\n"}},
        {"last_field_keeps_its_lf", "a,b\n", {"a", "b\n"}},
        {"empty_line_is_one_empty_field", "", {""}},
        // Shift-JIS second bytes may be 0x5C; they are bytes like any other.
        {"backslash_second_byte_kept", "\x95\x5c,\x83\x5c\\", {"\x95\x5c", "\x83\x5c\\"}},
        {"half_width_katakana_kept", "\xb1\xb2\xb3,x", {"\xb1\xb2\xb3", "x"}},
    };
    for (const auto& c : cases) {
        split_line s;
        split_csv_line(c.line, s);
        EXPECT_EQ(fields_of(s), c.fields) << c.name;
    }
}

TEST(SplitCsvLine, LongestLineOfCommasFits) {
    std::string line(line_size - 1, ',');
    split_line s;
    split_csv_line(line, s);
    EXPECT_EQ(s.count, int(line_size));
    EXPECT_EQ(field_at(s, int(line_size) - 1), "");
}

TEST(FieldAt, BeyondTheLastFieldIsEmpty) {
    split_line s;
    split_csv_line("a,b", s);
    EXPECT_EQ(field_at(s, 1), "b");
    EXPECT_EQ(field_at(s, 2), "");
    EXPECT_EQ(field_at(s, 9), "");
    EXPECT_EQ(field_at(s, 5000), "");
    EXPECT_EQ(field_at(s, -1), "");
}

// Each step's verdict on a line: the record check of its formatter, with the
// step's own count of fields and its own fields whose bytes are checked.
// at: where the line starts in its first word of marks.
record_fault ken_verdict(const std::string& line, std::size_t at = 0) {
    split_line tmp;
    char out[line_size];
    std::size_t len;
    std::string_view ken_mei;
    return format_ken_record(ken_mei, out, len, marked_line(line, at).line(), tmp);
}

record_fault office_verdict(const std::string& line, std::size_t at = 0) {
    split_line tmp;
    char out[line_size];
    std::size_t len;
    return format_jigyosyo_record(out, len, marked_line(line, at).line(), tmp);
}

// The count of fields, outside quotes, as the byte-by-byte split counts
// them: each step refuses any other than its own, wherever its last fields
// stand in the words of marks (the count takes another way when they run
// into the next word, or hold what stops the fast split).
TEST(CheckRecord, FieldCountsTable) {
    const struct {
        const char* name;
        std::string line;
        int count;  // of fields, the same for both steps' lines
    } cases[] = {
        {"blank_line", "\n", 1},
        {"nine_fields", "0,1,2,3,4,5,6,7,8\n", 9},
        {"cut_inside_field_8", "0,1,2,3,4,5,6,7,\"8", 9},
        {"ten_fields", "0,1,2,3,4,5,6,7,8,9\n", 10},
        {"ten_fields_quote_inside_a_field", "0,1,2,3,4,5,6,\"7\"7,8,9\n", 10},
        {"fifteen_quote_inside_a_field", "0,1,2,3,4,5,6,\"7\"7,8,9,10,11,12,13,14\n", 15},
        {"twelve_fields", "0,1,2,3,4,5,6,7,8,9,10,11\r\n", 12},
        {"thirteen_fields", "0,1,2,3,4,5,6,7,8,9,10,11,12\n", 13},
        {"thirteen_comma_in_quotes", "0,1,2,3,4,5,6,7,8,9,\"10,\",11,12\n", 13},
        {"thirteen_quote_inside_a_last_field", "0,1,2,3,4,5,6,7,8,9,1\"0,\"0,11,12\n", 13},
        {"thirteen_cr_in_a_last_field", "0,1,2,3,4,5,6,7,8,9,1\r0,11,12\n", 13},
        {"thirteen_unbalanced_quote_at_the_end", "0,1,2,3,4,5,6,7,8,9,10,11,\"12,\n", 13},
        {"fourteen_fields", "0,1,2,3,4,5,6,7,8,9,10,11,12,13\n", 14},
        {"fourteen_without_line_end", "0,1,2,3,4,5,6,7,8,9,10,11,12,13", 14},
        {"fifteen_fields", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14\r\n", 15},
        {"fifteen_comma_in_quotes", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,\"1,4\"\n", 15},
        {"fifteen_quoted_field_8", "0,1,2,3,4,5,6,7,\"8,8\",9,10,11,12,13,14\n", 15},
        {"sixteen_fields", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n", 16},
        {"empty_sixteenth", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,\r\n", 16},
    };
    for (const auto& c : cases)
        for (std::size_t pad : {0, 1, 20, 40, 47, 50, 60}) {
            // Field 8 made longer: the last fields move across the end of a word.
            std::string line = c.line;
            const std::size_t f8 = line.find(",8");
            if (f8 != std::string::npos) line.insert(f8 + 1, std::string(pad, 'x'));
            for (std::size_t at : {0, 1, 17, 63}) {
                const auto shown = std::string(c.name) + " pad " + std::to_string(pad) + " at " + std::to_string(at);
                const auto ken = ken_verdict(line, at), office = office_verdict(line, at);
                split_line walked;  // the general walk, then counted
                const marked_line marked(line, at);
                split_csv_fields(marked.line(), 9, walked);
                count_csv_fields(marked.line(), 9, walked);
                EXPECT_EQ(walked.count, c.count) << shown;
                if (c.count == 15) {
                    EXPECT_FALSE(ken) << shown;
                } else {
                    EXPECT_EQ(ken.kind, record_fault::wrong_field_count) << shown;
                    EXPECT_EQ(ken.field, c.count) << shown;
                    EXPECT_EQ(ken.needed, 15) << shown;
                }
                if (c.count == 13) {
                    EXPECT_FALSE(office) << shown;
                } else {
                    EXPECT_EQ(office.kind, record_fault::wrong_field_count) << shown;
                    EXPECT_EQ(office.field, c.count) << shown;
                    EXPECT_EQ(office.needed, 13) << shown;
                }
            }
        }
}

struct check_case {
    std::string name;
    std::string line;  // the first ten fields: each step's record goes on with its own last fields
    record_fault ken, office;  // what each step says
};

// The address record (15 fields) and the office record (13) that go on from
// the first ten fields of head.
std::string ken_of(const std::string& head) { return head + ",10,11,12,13,14\n"; }
std::string office_of(const std::string& head) { return head + ",10,11,12\n"; }

TEST(CheckRecord, CasesTable) {
    using k = record_fault;
    const record_fault pass{};
    std::vector<check_case> cases = {
        {"published_count_passes", "0,1,2,3,4,5,6,7,8,9", pass, pass},
        {"one_field_more_refused", "0,1,2,3,4,5,6,7,8,9,x", {k::wrong_field_count, 16}, {k::wrong_field_count, 14}},
        {"field_split_in_two_refused", "0,1,2,3,4,5,6,7,8,9,10", {k::wrong_field_count, 16}, {k::wrong_field_count, 14}},
        {"tab_in_used_field", "0,1,2,3,4,5,6,7\t,8,9", {k::bad_byte, 7}, {k::bad_byte, 7}},
        {"cr_in_used_field", "0,\r1,2,3,4,5,6,7,8,9", {k::bad_byte, 1}, pass},
        {"nul_in_used_field", std::string("0,1,2,3,4,5,6,7,8\0,9", 20), {k::bad_byte, 8}, {k::bad_byte, 8}},
        {"first_bad_field_named", "0,1\t,2\t,3,4,5,6,7,8,9", {k::bad_byte, 1}, {k::bad_byte, 2}},
        {"tab_in_fields_the_address_step_leaves_out", "0\t,1,2,3\t,4,5,6,7,8,9\t", pass, {k::bad_byte, 3}},
        {"quoted_tab_still_refused", "0,1,\"2\",3,4,5,\"6\t\",7,8,9", {k::bad_byte, 6}, {k::bad_byte, 6}},
        // The count is checked before the bytes: a record of another layout
        // is said to be one, whatever its fields hold.
        {"count_before_bytes", "0,1\t,2,3,4,5,6,7,8,9,x", {k::wrong_field_count, 16}, {k::wrong_field_count, 14}},
    };
    // Each of the three bytes in each field of a published record: refused
    // where the step writes the field (address fields 1, 2, 6, 7, 8; office
    // fields 2 to 8), passed where it does not.
    const char bad[] = {'\t', '\r', '\0'};
    for (int n = 0; n < 10; ++n)
        for (char b : bad) {
            std::string line;
            for (int i = 0; i < 10; ++i) {
                if (i) line += ',';
                line += "\"f" + std::to_string(i) + (i == n ? std::string(1, b) : "") + "\"";
            }
            const bool ken_writes = n == 1 || n == 2 || (n >= 6 && n <= 8), office_writes = n >= 2 && n <= 8;
            cases.push_back({"byte_" + std::to_string(int(b)) + "_in_field_" + std::to_string(n), line,
                             ken_writes ? record_fault{k::bad_byte, n} : pass,
                             office_writes ? record_fault{k::bad_byte, n} : pass});
        }
    for (const auto& c : cases) {
        auto ken = ken_verdict(ken_of(c.line)), office = office_verdict(office_of(c.line));
        EXPECT_EQ(ken.kind, c.ken.kind) << c.name << ": address record";
        EXPECT_EQ(ken.field, c.ken.field) << c.name << ": address record";
        EXPECT_EQ(office.kind, c.office.kind) << c.name << ": office record";
        EXPECT_EQ(office.field, c.office.field) << c.name << ": office record";
    }
}

}  // namespace

namespace {

// The fast split must give what the byte-by-byte one gives, for every line:
// lines of every length around the 64-byte words of its marks, made of the
// bytes that matter to it, with every way of marking.
TEST(SplitCsvLine, SameAsBytewiseForAnyLine) {
    for_each_mark_variant([](mark_variant) {
        line_maker make(12345);
        for (int round = 0; round < 20000; ++round) {
            std::string line = make.line(make.next() % (round < 10000 ? 140 : line_size));
            split_line fast, slow;
            split_csv_line(line, fast);
            split_csv_line_bytewise(line, slow);
            ASSERT_EQ(fields_of(fast), fields_of(slow)) << "line: " << ::testing::PrintToString(line);
            ASSERT_EQ(fast.bad, slow.bad) << "line: " << ::testing::PrintToString(line);
        }
    });
}

// split_csv_head<n, true>, as the formatters' loops for the
// processors that mark with AVX2 run it: compiled for their instructions,
// where this build has that loop.
template <int n>
#ifdef PCDCONV_AVX2
__attribute__((target(PCDCONV_AVX2_PEERS)))
#endif
void split_head_popcnt(const csv_line& line, split_line& s) {
    split_csv_head<n, true>(line, s);
}

// Whether this processor runs split_head_popcnt.
bool popcnt_runs() {
#ifdef PCDCONV_AVX2
    return mark_variant_available(mark_variant::avx2);
#else
    return true;
#endif
}

// split_csv_head<n, count_all> for n from 1 to 12, chosen when running;
// counting with popcnt, split_head_popcnt<n>.
void split_head(const csv_line& line, int n, bool count_all, split_line& s, bool popcnt = false) {
    using fn = void (*)(const csv_line&, split_line&);
    static constexpr auto table = []<int... k>(std::integer_sequence<int, k...>) {
        return std::array<fn, sizeof...(k)>{split_csv_head<k + 1>...};
    }(std::make_integer_sequence<int, 12>{});
    static constexpr auto counting = []<int... k>(std::integer_sequence<int, k...>) {
        return std::array<fn, sizeof...(k)>{split_csv_head<k + 1, true>...};
    }(std::make_integer_sequence<int, 12>{});
    static constexpr auto by_popcnt = []<int... k>(std::integer_sequence<int, k...>) {
        return std::array<fn, sizeof...(k)>{split_head_popcnt<k + 1>...};
    }(std::make_integer_sequence<int, 12>{});
    (popcnt ? by_popcnt : count_all ? counting : table)[std::size_t(n - 1)](line, s);
}

// What the formatters rely on: the first n fields as the byte-by-byte split
// gives them, the same count of fields once counted, and the same verdict on
// the record, wherever the line starts in the marks' words and whatever
// stands around it; both ways of walking the marks.
TEST(SplitCsvFields, FirstFieldsAsBytewiseForAnyLine) {
    for_each_mark_variant([](mark_variant) {
        line_maker make(777);
        for (int round = 0; round < 20000; ++round) {
            const std::string line = make.line(make.next() % (round < 15000 ? 200 : line_size));
            const std::size_t at = make.next() % 64;
            const int n = int(1 + make.next() % 12);
            // Any bytes before and after the line, as the reader's buffer
            // holds the lines around it: a walk that strays past either end
            // meets separators there.
            const std::string before = make.line(64), after = make.line(96);
            const marked_line marked(line, at, before, after);
            split_line slow;
            split_csv_line_bytewise(line, slow);
            // split_csv_fields, split_csv_head, split_csv_head counting, by popcnt
            for (int way : {0, 1, 2, 3}) {
                if (way == 3 && !popcnt_runs()) continue;
                split_line fast;
                std::memset(&fast, 0xA5, sizeof fast);  // no start left by the split before
                if (way) split_head(marked.line(), n, way >= 2, fast, way == 3);
                else split_csv_fields(marked.line(), n, fast);
                const auto shown = std::string(way ? "head" : "fields") + " n " + std::to_string(n) + " at " +
                                   std::to_string(at) + " line " + ::testing::PrintToString(line);
                ASSERT_EQ(std::min(fast.count, n + 1), std::min(slow.count, n + 1)) << shown;
                if (way == 0) count_csv_fields(marked.line(), n, fast);
                // Counted as a line that the reader delivers: its only LF last.
                const bool one_line = line.find('\n') + 1 >= line.size();
                if (way != 1 && one_line) {
                    ASSERT_EQ(fast.count, slow.count) << "counted, " << shown;
                }
                for (int k = 0; k < std::min(n, slow.count); ++k)
                    ASSERT_EQ(field_at(fast, k), field_at(slow, k)) << "field " << k << ", " << shown;
                for (int fields = 1; fields <= (way == 1 || !one_line ? n : n + 6); ++fields) {
                    const std::uint64_t used = make.next() & ((std::uint64_t(1) << n) - 1);
                    const auto f = check_record(fast, fields, used), g = check_record(slow, fields, used);
                    ASSERT_EQ(f.kind, g.kind) << "fields " << fields << ", " << shown;
                    if (f.kind == record_fault::bad_byte) {
                        ASSERT_EQ(f.field, g.field) << shown;
                    }
                }
            }
        }
    });
}

}  // namespace

namespace {

// What the two splits must agree on, whatever either keeps inside: the
// number of fields, each field as field_at gives it, and what check_record
// says of the line, for the whole record and for each field alone.
void expect_same_split(const std::string& line) {
    split_line fast, slow;
    split_csv_line(line, fast);
    split_csv_line_bytewise(line, slow);
    ASSERT_EQ(fast.count, slow.count) << "line: " << ::testing::PrintToString(line);
    for (int n = 0; n < slow.count; ++n)
        ASSERT_EQ(field_at(fast, n), field_at(slow, n)) << "field " << n << " of " << ::testing::PrintToString(line);
    auto same = [&](int min_fields, std::uint64_t used) {
        auto a = check_record(fast, min_fields, used), b = check_record(slow, min_fields, used);
        return a.kind == b.kind && a.field == b.field;
    };
    ASSERT_TRUE(same(15, ~std::uint64_t(0))) << "line: " << ::testing::PrintToString(line);
    for (int n = 0; n < 64; ++n)
        ASSERT_TRUE(same(1, std::uint64_t(1) << n)) << "field " << n << " of " << ::testing::PrintToString(line);
}

// Long lines, well formed but for one byte: a quote in a field (alone, and
// with a second one), a comma inside quotes, or one control byte, each
// placed on both sides of every 64-byte step of the fast split's masks and
// at a few other places.
TEST(SplitCsvLine, LongLinesWithOneOddByteSameAsBytewise) {
    std::uint64_t seed = 4242;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return unsigned(seed >> 33);
    };
    // Each byte of the line before the odd one is put in: o and x a field's
    // opening and closing quotes, c a byte between them, u a byte of a field
    // without quotes, ',' and '\n' themselves.
    const char ctl[] = {'\t', '\r', '\0', '\x01', '\x1f', '\n'};
    for (std::size_t len = 65; len < line_size; ++len) {
        std::string line, kind;
        const bool lf = next() % 2;
        const std::size_t body = len - 1 - lf;  // the odd byte comes on top
        // Short fields, half of them quoted, or longer ones with few quoted:
        // then a quoted field that crosses a 64-byte step is often the only
        // one near it.
        const bool sparse = next() % 2;
        const std::size_t longest = sparse ? 40 : 12;
        while (line.size() < body) {
            if (!line.empty()) {
                line += ',';
                kind += ',';
            }
            std::size_t room = body - line.size(), n = next() % (longest + 1);
            bool quoted = room >= 2 && next() % (sparse ? 6 : 2) == 0;
            if (room < longest + 3) n = quoted ? room - 2 : room;  // the last field fills the line
            n = std::min(n, quoted ? room - 2 : room);
            if (quoted) line += '"', kind += 'o';
            for (std::size_t i = 0; i < n; ++i) {
                line += "ab\x95\x5c\x81"[next() % 5];
                kind += quoted ? 'c' : 'u';
            }
            if (quoted) line += '"', kind += 'x';
        }
        if (lf) line += '\n', kind += '\n';
        ASSERT_EQ(line.size(), len - 1);

        std::vector<std::size_t> at;
        for (std::size_t b = 64; b <= len; b += 64)
            for (std::size_t p : {b - 1, b, b + 1})
                if (p < len) at.push_back(p);
        for (int i = 0; i < 3; ++i) at.push_back(next() % len);
        auto content = [&](std::size_t p) { return p < kind.size() && (kind[p] == 'c' || kind[p] == 'u'); };
        for (std::size_t p : at) {
            // A control byte anywhere.
            expect_same_split(line.substr(0, p) + ctl[(p + len) % sizeof ctl] + line.substr(p));
            // A quote before a byte of a field (its first or another), and a
            // comma between a field's quotes: at p or the first place after
            // it that fits. With a second quote further on, the line's quotes
            // are balanced again and only their places tell.
            for (std::size_t q = p; q < std::min(len - 1, p + 16); ++q)
                if (content(q)) {
                    expect_same_split(line.substr(0, q) + '"' + line.substr(q));
                    for (std::size_t r = q + 1 + next() % 80; r < len - 1; ++r)
                        if (content(r)) {
                            expect_same_split(line.substr(0, q) + '"' + line.substr(q, r - q) + '"' + line.substr(r));
                            break;
                        }
                    break;
                }
            for (std::size_t q = std::max<std::size_t>(p, 1); q < std::min(len - 1, p + 16); ++q)
                if ((kind[q - 1] == 'o' || kind[q - 1] == 'c') && (kind[q] == 'c' || kind[q] == 'x')) {
                    expect_same_split(line.substr(0, q) + ',' + line.substr(q));
                    break;
                }
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
