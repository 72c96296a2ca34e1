// The record step: the one function that takes a record of either CSV
// input from its line to its output line. The step's loop, the unit tests
// and the fuzz target all call it, so that a check made here is made
// everywhere a record is read.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "records/csv_fields.h"
#include "records/csv_split.h"
#include "records/ken_tbl.h"
#include "records/record_fault.h"
#include "records/record_layout.h"

/// An address record of ken_all.csv and the prefecture-file line written
/// from it: old code, postal code, prefecture, city and town area.
struct ken_record {
    static constexpr int fields = ken_field::count;
    static constexpr int ken = ken_field::ken;
    static constexpr int old_code = ken_field::old_code;
    static constexpr int zip = ken_field::zip;
    static constexpr auto line = out_columns(col({ken_field::old_code}), col({ken_field::zip}),
                                             col({ken_field::ken}), col({ken_field::city}), col({ken_field::town}));
    // The line's columns after the two codes.
    static constexpr auto tail = out_columns(col({ken_field::ken}), col({ken_field::city}), col({ken_field::town}));
};

/// An office record of Jigyosyo.csv and the business-office line written
/// from it: old code, postal code, office name and the address in one column.
struct jigyosyo_record {
    static constexpr int fields = jigyosyo_field::count;
    static constexpr int ken = jigyosyo_field::ken;
    static constexpr int old_code = jigyosyo_field::old_code;
    static constexpr int zip = jigyosyo_field::zip;
    static constexpr auto line =
        out_columns(col({jigyosyo_field::old_code}), col({jigyosyo_field::zip}), col({jigyosyo_field::name}),
                    col({jigyosyo_field::ken, jigyosyo_field::city, jigyosyo_field::town, jigyosyo_field::rest}));
    static constexpr auto tail = out_columns(
        col({jigyosyo_field::name}),
        col({jigyosyo_field::ken, jigyosyo_field::city, jigyosyo_field::town, jigyosyo_field::rest}));
};

/// The two codes, the first two columns of both lines, each ended by TAB.
template <class R>
constexpr auto codes_line = out_columns(col({R::old_code}), col({R::zip}));

/// The two codes of a record of any shape: out of the loop, which then
/// holds one copy of the other columns' code.
template <class R>
[[gnu::noinline]] char* put_codes_slow(char* out, const split_line& s, std::size_t in_len) {
    char* o = out + put_columns<codes_line<R>>(out, s, in_len);
    o[-1] = '\t';
    return o;
}

/// The two codes into out, each ended by TAB; returns the end. Nearly every
/// published record holds them quoted, the old code in five bytes and the
/// postal code in seven ("100  ","1000001"): such a record's two fields, as
/// field_checked_by_split finds them (after the quote each starts with), are
/// copied eight bytes each and the TABs put over the rest.
template <class R>
[[gnu::always_inline]] inline char* put_codes(char* out, const split_line& s, std::size_t in_len) {
    const std::size_t old = s.beg[R::old_code], zip = s.beg[R::zip];
    const char* b = s.base;
    if (s.beg[R::old_code + 1] - old == 8 && s.beg[R::zip + 1] - zip == 10 && b[old] == '"' && b[zip] == '"')
        [[likely]] {
        std::memcpy(out, b + old + 1, 8);
        out[5] = '\t';
        std::memcpy(out + 6, b + zip + 1, 8);
        out[13] = '\t';
        return out + 14;
    }
    return put_codes_slow<R>(out, s, in_len);
}

/// The record step of layout R: splits the line at line into tmp by the
/// rule, finding the line's end as it goes (whole: see split_csv_head;
/// known_end for a line as the reader delivers it, its LF last), and
/// checks it: exactly R::fields fields, and none of the bytes in the fields
/// it writes that would break the line. It then finds the row of the
/// prefecture the record names (ken: the prefecture of the record before,
/// as ken_of keeps it; -1 for a name that is none of the 47) and writes the
/// record's line at room(row), a place for line_size bytes, or stops there
/// when room returns null (room has said why). Returns the fault that
/// refuses the record, or stopped, or partial (whole said the line is not
/// whole: nothing is written), or none with the line's length in len.
template <class R, class Whole, class Room>
[[gnu::always_inline]] inline record_fault record_step(line_start line, Whole&& whole, split_line& tmp,
                                                       ken_seen& ken, Room&& room, std::size_t& len) {
    std::size_t in_len = 0;
    auto end = [&](const char* nl) __attribute__((always_inline)) { return in_len = whole(nl); };
    if (auto f = split_record<R::line, R::fields>(line, end, tmp)) return f;
    // The files are grouped by prefecture: nearly always the record before's.
    char* const out = room(ken_of(field_checked_by_split(tmp, R::ken), ken));
    if (!out) return {record_fault::stopped};
    char* const o = put_codes<R>(out, tmp, in_len);
    len = std::size_t(o - out) + put_columns<R::tail>(o, tmp, in_len);
    return {};
}

/// The record step of a line as the reader delivered it.
template <class R, class Room>
[[gnu::always_inline]] inline record_fault record_step(const csv_line& line, split_line& tmp, ken_seen& ken,
                                                       Room&& room, std::size_t& len) {
    return record_step<R>(line_start{line.text.data(), line.marks}, known_end{line.text.size()}, tmp, ken, room, len);
}
