// The prefecture table's look-up: a prefecture's name finds its row only
// when the whole field is that name.
#include <gtest/gtest.h>

#include <string>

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

TEST(KenTbl, EveryRowIsFoundByItsOwnName) {
    for (std::size_t i = 0; i < ken_tbl.size(); ++i) EXPECT_EQ(find_ken(ken_tbl[i].name), int(i));
}

}  // namespace
