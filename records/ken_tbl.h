// The 47 prefectures in the fixed order of the conversion DB file.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

struct ken_row {
    std::string_view name;     // as the address file writes it, Shift-JIS
    std::string_view file;     // the prefecture file in result
    std::string_view db_name;  // the data-set name in the conversion DB file
};

/// Row order decides the order of the conversion DB file and which prefecture
/// gets a prefix found in two files: it follows the prefecture codes except
/// that Yamanashi and Nagano stand before Niigata. Row 7 is spelled "ibaragi".
inline constexpr std::array<ken_row, 47> ken_tbl = {{
    {"\x96\x6b\x8a\x43\x93\xb9", "hokkaido.pcd", "pn_hokkaido"},          // 北海道
    {"\x90\xc2\x90\x58\x8c\xa7", "aomori.pcd", "pn_aomori"},              // 青森県
    {"\x8a\xe2\x8e\xe8\x8c\xa7", "iwate.pcd", "pn_iwate"},                // 岩手県
    {"\x8b\x7b\x8f\xe9\x8c\xa7", "miyagi.pcd", "pn_miyagi"},              // 宮城県
    {"\x8f\x48\x93\x63\x8c\xa7", "akita.pcd", "pn_akita"},                // 秋田県
    {"\x8e\x52\x8c\x60\x8c\xa7", "yamagata.pcd", "pn_yamagata"},          // 山形県
    {"\x95\x9f\x93\x87\x8c\xa7", "fukushima.pcd", "pn_fukushima"},        // 福島県
    {"\x88\xef\x8f\xe9\x8c\xa7", "ibaragi.pcd", "pn_ibaragi"},            // 茨城県
    {"\x93\xc8\x96\xd8\x8c\xa7", "tochigi.pcd", "pn_tochigi"},            // 栃木県
    {"\x8c\x51\x94\x6e\x8c\xa7", "gunma.pcd", "pn_gunma"},                // 群馬県
    {"\x8d\xe9\x8b\xca\x8c\xa7", "saitama.pcd", "pn_saitama"},            // 埼玉県
    {"\x90\xe7\x97\x74\x8c\xa7", "chiba.pcd", "pn_chiba"},                // 千葉県
    {"\x93\x8c\x8b\x9e\x93\x73", "tokyo.pcd", "pn_tokyo"},                // 東京都
    {"\x90\x5f\x93\xde\x90\xec\x8c\xa7", "kanagawa.pcd", "pn_kanagawa"},  // 神奈川県
    {"\x8e\x52\x97\x9c\x8c\xa7", "yamanashi.pcd", "pn_yamanashi"},        // 山梨県
    {"\x92\xb7\x96\xec\x8c\xa7", "nagano.pcd", "pn_nagano"},              // 長野県
    {"\x90\x56\x8a\x83\x8c\xa7", "niigata.pcd", "pn_niigata"},            // 新潟県
    {"\x95\x78\x8e\x52\x8c\xa7", "toyama.pcd", "pn_toyama"},              // 富山県
    {"\x90\xce\x90\xec\x8c\xa7", "ishikawa.pcd", "pn_ishikawa"},          // 石川県
    {"\x95\x9f\x88\xe4\x8c\xa7", "fukui.pcd", "pn_fukui"},                // 福井県
    {"\x8a\xf2\x95\x8c\x8c\xa7", "gifu.pcd", "pn_gifu"},                  // 岐阜県
    {"\x90\xc3\x89\xaa\x8c\xa7", "shizuoka.pcd", "pn_shizuoka"},          // 静岡県
    {"\x88\xa4\x92\x6d\x8c\xa7", "aichi.pcd", "pn_aichi"},                // 愛知県
    {"\x8e\x4f\x8f\x64\x8c\xa7", "mie.pcd", "pn_mie"},                    // 三重県
    {"\x8e\xa0\x89\xea\x8c\xa7", "shiga.pcd", "pn_shiga"},                // 滋賀県
    {"\x8b\x9e\x93\x73\x95\x7b", "kyoto.pcd", "pn_kyoto"},                // 京都府
    {"\x91\xe5\x8d\xe3\x95\x7b", "osaka.pcd", "pn_osaka"},                // 大阪府
    {"\x95\xba\x8c\xc9\x8c\xa7", "hyogo.pcd", "pn_hyogo"},                // 兵庫県
    {"\x93\xde\x97\xc7\x8c\xa7", "nara.pcd", "pn_nara"},                  // 奈良県
    {"\x98\x61\x89\xcc\x8e\x52\x8c\xa7", "wakayama.pcd", "pn_wakayama"},  // 和歌山県
    {"\x92\xb9\x8e\xe6\x8c\xa7", "tottori.pcd", "pn_tottori"},            // 鳥取県
    {"\x93\x87\x8d\xaa\x8c\xa7", "shimane.pcd", "pn_shimane"},            // 島根県
    {"\x89\xaa\x8e\x52\x8c\xa7", "okayama.pcd", "pn_okayama"},            // 岡山県
    {"\x8d\x4c\x93\x87\x8c\xa7", "hiroshima.pcd", "pn_hiroshima"},        // 広島県
    {"\x8e\x52\x8c\xfb\x8c\xa7", "yamaguchi.pcd", "pn_yamaguchi"},        // 山口県
    {"\x93\xbf\x93\x87\x8c\xa7", "tokushima.pcd", "pn_tokushima"},        // 徳島県
    {"\x8d\x81\x90\xec\x8c\xa7", "kagawa.pcd", "pn_kagawa"},              // 香川県
    {"\x88\xa4\x95\x51\x8c\xa7", "ehime.pcd", "pn_ehime"},                // 愛媛県
    {"\x8d\x82\x92\x6d\x8c\xa7", "kochi.pcd", "pn_kochi"},                // 高知県
    {"\x95\x9f\x89\xaa\x8c\xa7", "fukuoka.pcd", "pn_fukuoka"},            // 福岡県
    {"\x8d\xb2\x89\xea\x8c\xa7", "saga.pcd", "pn_saga"},                  // 佐賀県
    {"\x92\xb7\x8d\xe8\x8c\xa7", "nagasaki.pcd", "pn_nagasaki"},          // 長崎県
    {"\x8c\x46\x96\x7b\x8c\xa7", "kumamoto.pcd", "pn_kumamoto"},          // 熊本県
    {"\x91\xe5\x95\xaa\x8c\xa7", "oita.pcd", "pn_oita"},                  // 大分県
    {"\x8b\x7b\x8d\xe8\x8c\xa7", "miyazaki.pcd", "pn_miyazaki"},          // 宮崎県
    {"\x8e\xad\x8e\x99\x93\x87\x8c\xa7", "kagoshima.pcd", "pn_kagoshima"},  // 鹿児島県
    {"\x89\xab\x93\xea\x8c\xa7", "okinawa.pcd", "pn_okinawa"},            // 沖縄県
}};

/// Whether name is row's name, whole and byte for byte. Asked for every
/// address record: the names have 6 or 8 bytes, compared in one or two loads.
[[gnu::always_inline]] inline bool is_ken_name(std::string_view name, const ken_row& row) {
    const char *a = name.data(), *b = row.name.data();
    if (name.size() != row.name.size()) return false;
    if (name.size() == 6) {
        std::uint32_t a4, b4;
        std::uint16_t a2, b2;
        std::memcpy(&a4, a, 4);
        std::memcpy(&b4, b, 4);
        std::memcpy(&a2, a + 4, 2);
        std::memcpy(&b2, b + 4, 2);
        return a4 == b4 && a2 == b2;
    }
    if (name.size() == 8) {
        std::uint64_t a8, b8;
        std::memcpy(&a8, a, 8);
        std::memcpy(&b8, b, 8);
        return a8 == b8;
    }
    return name == row.name;
}

namespace ken_hash {

// The first two kanji of a name, read the same way on every byte order.
constexpr std::uint32_t key(const char* p) {
    return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
           std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}

constexpr unsigned bits = 7;
constexpr unsigned slot(std::uint32_t key, std::uint32_t mul) { return (key * mul) >> (32 - bits); }

// Whether mul gives every name a slot of its own.
constexpr bool no_clash(std::uint32_t mul) {
    bool taken[1u << bits] = {};
    for (const auto& row : ken_tbl) {
        const unsigned i = slot(key(row.name.data()), mul);
        if (taken[i]) return false;
        taken[i] = true;
    }
    return true;
}

// The first multiplier from 0x9E3779B1 up, in steps of two, that gives every
// name a slot of its own: found once by a search too long for a compiler to
// run each time, checked here.
constexpr std::uint32_t mul = 0x9E37A527u;
static_assert(no_clash(mul), "two prefecture names share a slot: search another multiplier");

constexpr auto rows = [] {
    std::array<std::int8_t, 1u << bits> t{};
    for (auto& r : t) r = -1;
    for (std::size_t i = 0; i < ken_tbl.size(); ++i) t[slot(key(ken_tbl[i].name.data()), mul)] = std::int8_t(i);
    return t;
}();

}  // namespace ken_hash

/// The row whose name equals name, whole and byte for byte; -1 when none.
/// One look-up by the first two kanji, then the compare.
[[gnu::always_inline]] inline int find_ken(std::string_view name) {
    if (name.size() != 6 && name.size() != 8) return -1;
    const int row = ken_hash::rows[ken_hash::slot(ken_hash::key(name.data()), ken_hash::mul)];
    return row >= 0 && is_ken_name(name, ken_tbl[std::size_t(row)]) ? row : -1;
}

/// The prefecture of the record before: its row (-1: none yet, or a name
/// that is none of the 47), and its name as that record held it, by its
/// length and the eight bytes from its start.
struct ken_seen {
    int row = -1;
    std::size_t len = 0;
    std::uint64_t bytes = 0;
};

/// The row of name, as find_ken gives it; a name of the same length and
/// eight bytes as the record before's has that record's row (the eight
/// bytes hold all of a name of 6 or 8 bytes, and find_ken finds no other),
/// so it needs no look-up. Reads the eight bytes from the name's start: a
/// field of a line, which has field_slack bytes of its buffer after it.
[[gnu::always_inline]] inline int ken_of(std::string_view name, ken_seen& last) {
    std::uint64_t bytes;
    std::memcpy(&bytes, name.data(), 8);
    if (bytes == last.bytes && name.size() == last.len) [[likely]] return last.row;
    last = {find_ken(name), name.size(), bytes};
    return last.row;
}
