// Compile-time checks of the prefecture table.
#include "ken_tbl.h"

namespace {

constexpr bool names_distinct() {
    for (std::size_t i = 0; i < ken_tbl.size(); ++i)
        for (std::size_t j = i + 1; j < ken_tbl.size(); ++j)
            if (ken_tbl[i].name == ken_tbl[j].name || ken_tbl[i].file == ken_tbl[j].file ||
                ken_tbl[i].db_name == ken_tbl[j].db_name)
                return false;
    return true;
}

// file is the romanized name and ".pcd"; db_name is "pn_" and the same name.
constexpr bool names_agree() {
    for (const auto& row : ken_tbl) {
        auto roman = row.file.substr(0, row.file.size() - 4);
        if (row.file.substr(roman.size()) != ".pcd" || row.db_name.substr(0, 3) != "pn_" ||
            row.db_name.substr(3) != roman)
            return false;
    }
    return true;
}

// Three or four double-byte kanji, each starting with a Shift-JIS lead byte.
constexpr bool names_are_kanji() {
    for (const auto& row : ken_tbl) {
        if (row.name.size() != 6 && row.name.size() != 8) return false;
        for (std::size_t i = 0; i < row.name.size(); i += 2) {
            auto lead = static_cast<unsigned char>(row.name[i]);
            if (!((lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))) return false;
        }
    }
    return true;
}

static_assert(names_distinct(), "every prefecture has its own name, file and data-set name");
static_assert(names_agree(), "file and data-set name are made from one romanized name");
static_assert(names_are_kanji(), "names are three or four Shift-JIS kanji");

}  // namespace
