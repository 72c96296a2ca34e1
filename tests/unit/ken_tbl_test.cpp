// The prefecture table's look-up: a prefecture's name finds its row only
// when the whole field is that name.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/ken_tbl.h"

namespace {

TEST(FindKen, MatchesWholeNamesOnly) {
    const std::string hokkaido = "\x96\x6b\x8a\x43\x93\xb9";           // 北海道
    const std::string kanagawa = "\x90\x5f\x93\xde\x90\xec\x8c\xa7";   // 神奈川県
    struct {
        const char* name;
        std::string key;
        int row;
    } cases[] = {
        {"first_row", hokkaido, 0},
        {"four_kanji_name", kanagawa, 13},
        {"last_row", "\x89\xab\x93\xea\x8c\xa7", 46},                    // 沖縄県
        {"yamanashi_before_niigata", "\x8e\x52\x97\x9c\x8c\xa7", 14},    // 山梨県
        {"beginning_of_a_name", kanagawa.substr(0, 6), -1},             // 神奈川
        {"first_kanji_of_a_name_other_end", hokkaido.substr(0, 4) + "\x8c\xa7", -1},  // 北海県
        {"six_byte_name_and_more", hokkaido + "\x8c\xa7", -1},         // 北海道県
        {"trailing_space", hokkaido + " ", -1},
        {"trailing_ideographic_space", hokkaido + "\x81\x40", -1},
        {"longer_than_any_name", hokkaido + hokkaido, -1},
        {"empty", "", -1},
        {"utf8_edition", "\xe5\x8c\x97\xe6\xb5\xb7\xe9\x81\x93", -1},   // 北海道 in UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(find_ken(c.key), c.row) << c.name;
}

// The row of the record before is taken for a name whose length and first
// eight bytes are that record's: a run of records of each prefecture, and
// in between names that share those eight bytes and are not the same.
TEST(KenOf, TheRecordBeforesRowOnlyForTheSameName) {
    const std::string hokkaido = "\x96\x6b\x8a\x43\x93\xb9";          // 北海道
    const std::string kanagawa = "\x90\x5f\x93\xde\x90\xec\x8c\xa7";  // 神奈川県
    struct {
        const char* what;
        std::string field;  // the name, then what follows it in the line
        std::size_t len;    // of the name
        int row;
    } cases[] = {
        {"first", hokkaido + "\",0", 6, 0},
        {"again", hokkaido + "\",0", 6, 0},
        {"the same eight bytes, one longer: a quote inside", hokkaido + "\",0", 7, -1},
        {"the name again after one that is none", hokkaido + "\",0", 6, 0},
        {"unquoted, other bytes after it", hokkaido + ",0,", 6, 0},
        {"another", kanagawa + "\",", 8, 13},
        {"its first six bytes", kanagawa + "\",", 6, -1},
        {"none twice", "\x81\x40\x81\x40\x81\x40\",0", 6, -1},
        {"none twice, the second", "\x81\x40\x81\x40\x81\x40\",0", 6, -1},
        {"the last", "\x89\xab\x93\xea\x8c\xa7\",0", 6, 46},  // 沖縄県
    };
    ken_seen seen;
    for (const auto& c : cases) {
        const std::string line = c.field + std::string(32, ',');  // the line's slack after the field
        EXPECT_EQ(ken_of(std::string_view(line).substr(0, c.len), seen), c.row) << c.what;
    }
}

TEST(KenTbl, EveryRowIsFoundByItsOwnName) {
    for (std::size_t i = 0; i < ken_tbl.size(); ++i) EXPECT_EQ(find_ken(ken_tbl[i].name), int(i));
}

}  // namespace
