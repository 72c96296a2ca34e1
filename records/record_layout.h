// The published records' fields by name, and the output lines built from
// them: from one list of columns come the fields whose bytes are checked,
// how far the split must go and what the line holds.
//
// Fields count from 0 here and everywhere in the code; messages count them
// from 1, as a person reading the file does.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "csv_fields.h"
#include "csv_split.h"
#include "record_fault.h"

/// An address record of ken_all.csv (15 fields).
namespace ken_field {
enum : int {
    jis_code,   // local-government code
    old_code,   // old postal code: three or five digits, padded with spaces to five
    zip,        // seven-digit postal code
    ken_kana,   // prefecture name, half-width katakana
    city_kana,  // city name, half-width katakana
    town_kana,  // town-area name, half-width katakana
    ken,        // prefecture name
    city,       // city, ward, town or village
    town,       // town area
    multi_zip,  // flag: the town area has more than one postal code
    koaza,      // flag: the lots are numbered by sub-area
    chome,      // flag: the town area has chome
    multi_town, // flag: the postal code covers more than one town area
    update,     // flag: what changed
    reason,     // flag: why it changed
    count       // the number of fields
};
}

/// An office record of Jigyosyo.csv (13 fields).
namespace jigyosyo_field {
enum : int {
    jis_code,     // local-government code
    name_kana,    // office name, half-width katakana
    name,         // office name
    ken,          // prefecture name
    city,         // city, ward, town or village
    town,         // town area
    rest,         // the rest of the address: sub-area, chome, block and lot numbers
    zip,          // the office's own seven-digit postal code
    old_code,     // old postal code, five characters
    post_office,  // the post office that handles it
    kind,         // flag: the kind of the office's own code
    multi,        // flag: the office has more than one code
    fix,          // flag: what changed
    count         // the number of fields
};
}

/// A column of an output line: one field, or several joined with nothing between.
struct out_column {
    std::array<int, 4> fields{};
    int count = 0;
};

constexpr out_column col(std::initializer_list<int> fields) {
    out_column c;
    for (int f : fields) c.fields[std::size_t(c.count++)] = f;
    return c;
}

/// An output line: its columns separated by TAB, ended by LF.
template <std::size_t N>
struct out_layout {
    std::array<out_column, N> columns;

    /// Bit f for each field written: the fields whose bytes are checked.
    constexpr std::uint64_t used() const {
        std::uint64_t u = 0;
        for (const auto& c : columns)
            for (int i = 0; i < c.count; ++i) u |= std::uint64_t(1) << c.fields[std::size_t(i)];
        return u;
    }

    /// The split goes through the last field written...
    constexpr int split_fields() const { return int(std::bit_width(used())); }

    constexpr std::size_t field_count() const {
        std::size_t n = 0;
        for (const auto& c : columns) n += std::size_t(c.count);
        return n;
    }
};

template <class... C>
constexpr out_layout<sizeof...(C)> out_columns(C... c) {
    return {{c...}};
}

/// One field written, in the order of the line, and what follows it: TAB,
/// LF, or nothing when the next field joins it.
struct out_field {
    int field;
    char after;
};

template <const auto& layout>
constexpr auto out_fields() {
    std::array<out_field, layout.field_count()> f{};
    std::size_t k = 0;
    for (std::size_t c = 0; c < layout.columns.size(); ++c)
        for (int i = 0; i < layout.columns[c].count; ++i)
            f[k++] = {layout.columns[c].fields[std::size_t(i)],
                      i + 1 < layout.columns[c].count ? '\0' : c + 1 < layout.columns.size() ? '\t' : '\n'};
    return f;
}

/// Splits the line at line as far as layout needs, finding its end as it
/// goes (whole: see split_csv_head), and checks it: exactly fields fields
/// (the count of the record's named columns), and none of the bytes in the
/// fields it writes that would break the line. partial when whole says that
/// the line is not whole.
template <const auto& layout, int fields, class Whole>
[[gnu::always_inline]] inline record_fault split_record(line_start line, Whole&& whole, split_line& s) {
    constexpr int n = layout.split_fields();
    static_assert(n < fields, "the fields written are fields of the record");
    constexpr std::uint64_t used = layout.used();
    // A field is read from its start and the next field's.
    if (!split_csv_head<n, true, used | used << 1>(line, whole, s)) return {record_fault::partial};
    return check_record(s, fields, used);
}

/// Writes the line of layout from the fields of s, split from a line of
/// in_len bytes by split_record without a fault, into out (room for
/// line_size bytes) and returns its length.
///
/// It always fits: every byte it writes but the LF and the TABs is a byte
/// of a field, each column's TAB or LF stands where the comma after the
/// column's last field stood, and the quotes are dropped, so the line is
/// never longer than its input line, which fits in line_size. The wide
/// copies write up to field_slack - 1 bytes past that, so a line that comes
/// so close to the end of out is copied exactly.
template <const auto& layout>
[[gnu::always_inline]] inline std::size_t put_columns(char* out, const split_line& s, std::size_t in_len) {
    static constexpr auto fields = out_fields<layout>();
    char* o = out;
    auto put = [&]<std::size_t... i>(std::index_sequence<i...>, auto copy) __attribute__((always_inline)) {
        // All views first: the copies below may alias anything, the compiler must assume.
        const std::string_view v[] = {field_checked_by_split(s, fields[i].field)...};
        ((o = copy(o, v[i]), fields[i].after ? void(*o++ = fields[i].after) : void()), ...);
    };
    constexpr auto all = std::make_index_sequence<fields.size()>{};
    if (in_len <= line_size - field_slack) put(all, copy_field_wide);
    else put(all, put_field);
    return std::size_t(o - out);
}
