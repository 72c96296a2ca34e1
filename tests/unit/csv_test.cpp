#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <string>
#include <vector>

#include "mark_variants.h"
#include "records/csv.h"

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

struct check_case {
    const char* name;
    std::string line;
    record_fault::kind_t kind;
    int field;
};

TEST(CheckRecord, CasesTable) {
    constexpr std::uint64_t used = 0x1C6;  // fields 1, 2, 6, 7, 8
    const check_case cases[] = {
        {"ten_fields_pass", "0,1,2,3,4,5,6,7,8,9\n", record_fault::none, 0},
        {"nine_fields_refused", "0,1,2,3,4,5,6,7,8\n", record_fault::too_few_fields, 9},
        {"blank_line_refused", "\n", record_fault::too_few_fields, 1},
        {"tab_in_used_field", "0,1,2,3,4,5,6,7\t,8,9\n", record_fault::bad_byte, 7},
        {"cr_in_used_field", "0,\r1,2,3,4,5,6,7,8,9\n", record_fault::bad_byte, 1},
        {"nul_in_used_field", std::string("0,1,2,3,4,5,6,7,8\0,9\n", 21), record_fault::bad_byte, 8},
        {"first_bad_field_named", "0,1\t,2\t,3,4,5,6,7,8,9\n", record_fault::bad_byte, 1},
        {"tab_in_unused_field_passes", "0\t,1,2,3\t,4,5,6,7,8,9\t\n", record_fault::none, 0},
        {"quoted_tab_still_refused", "0,1,\"2\",3,4,5,\"6\t\",7,8,9\n", record_fault::bad_byte, 6},
    };
    for (const auto& c : cases) {
        split_line s;
        split_csv_line(c.line, s);
        auto f = check_record(s, 10, used);
        EXPECT_EQ(f.kind, c.kind) << c.name;
        EXPECT_EQ(f.field, c.field) << c.name;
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

// split_csv_head<n> for n from 1 to 12, chosen when running.
void split_head(const csv_line& line, int n, split_line& s) {
    using fn = void (*)(const csv_line&, split_line&);
    static constexpr auto table = []<int... k>(std::integer_sequence<int, k...>) {
        return std::array<fn, sizeof...(k)>{split_csv_head<k + 1>...};
    }(std::make_integer_sequence<int, 12>{});
    table[std::size_t(n - 1)](line, s);
}

// What the formatters rely on: the first n fields as the byte-by-byte split
// gives them, and the same verdict on the record, wherever the line starts
// in the marks' words; both ways of walking the marks.
TEST(SplitCsvFields, FirstFieldsAsBytewiseForAnyLine) {
    for_each_mark_variant([](mark_variant) {
        line_maker make(777);
        for (int round = 0; round < 20000; ++round) {
            const std::string line = make.line(make.next() % (round < 15000 ? 200 : line_size));
            const std::size_t at = make.next() % 64;
            const int n = int(1 + make.next() % 12);
            const marked_line marked(line, at);
            split_line slow;
            split_csv_line_bytewise(line, slow);
            for (bool head : {false, true}) {
                split_line fast;
                if (head) split_head(marked.line(), n, fast);
                else split_csv_fields(marked.line(), n, fast);
                const auto shown = std::string(head ? "head" : "fields") + " n " + std::to_string(n) + " at " +
                                   std::to_string(at) + " line " + ::testing::PrintToString(line);
                ASSERT_EQ(std::min(fast.count, n + 1), std::min(slow.count, n + 1)) << shown;
                for (int k = 0; k < std::min(n, slow.count); ++k)
                    ASSERT_EQ(field_at(fast, k), field_at(slow, k)) << "field " << k << ", " << shown;
                for (int min = 1; min <= n + 1; ++min) {
                    const std::uint64_t used = make.next() & ((std::uint64_t(1) << n) - 1);
                    const auto f = check_record(fast, min, used), g = check_record(slow, min, used);
                    ASSERT_EQ(f.kind, g.kind) << "min " << min << ", " << shown;
                    if (f.kind == record_fault::bad_byte) {
                        ASSERT_EQ(f.field, g.field) << shown;
                    }
                }
            }
        }
    });
}

}  // namespace
