// Why a record is refused, and the check of a split line's fields.
#pragma once

#include <cstdint>

#include "csv_rule.h"

/// Why a record is refused.
struct record_fault {
    // stopped: the record step's caller stopped it, and has said why;
    // partial: the line is not whole where it was marked, and the reader
    // delivers it whole later.
    enum kind_t { none, wrong_field_count, bad_byte, stopped, partial } kind = none;
    int field = 0;   // wrong_field_count: the count found; bad_byte: the field, from 0
    int needed = 0;  // wrong_field_count: the record's count
    explicit operator bool() const { return kind != none; }
};

/// Checks that s has exactly fields fields (a record cut short, or one of
/// another layout, has not) and that none of the fields in used (bit n for
/// field n) holds a byte that would break a tab-separated line: a TAB, a CR
/// or a NUL.
inline record_fault check_record(const split_line& s, int fields, std::uint64_t used) {
    if (s.count != fields) return {record_fault::wrong_field_count, s.count, fields};
    if (std::uint64_t hit = s.bad & used) return {record_fault::bad_byte, __builtin_ctzll(hit)};
    return {};
}
