// Why a record is refused, and the check of a split line's fields.
#pragma once

#include <cstdint>

#include "csv_rule.h"

/// Why a record is refused.
struct record_fault {
    enum kind_t { none, too_few_fields, bad_byte } kind = none;
    int field = 0;   // too_few_fields: the count found; bad_byte: the field, from 0
    int needed = 0;  // too_few_fields: the count needed
    explicit operator bool() const { return kind != none; }
};

/// Checks that s has at least min_fields fields and that none of the fields
/// in used (bit n for field n) holds a byte that would break a
/// tab-separated line: a TAB, a CR or a NUL.
inline record_fault check_record(const split_line& s, int min_fields, std::uint64_t used) {
    if (s.count < min_fields) return {record_fault::too_few_fields, s.count, min_fields};
    if (std::uint64_t hit = s.bad & used) return {record_fault::bad_byte, __builtin_ctzll(hit)};
    return {};
}
