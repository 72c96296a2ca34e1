// The fields of a split line, and their copies into an output line.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "csv_rule.h"
#include "text/bytes.h"

/// Field n of s, where n is a field that split_record checked: s has more
/// than n fields, was split through field n, and the field's quotes, if
/// any, stand at its two ends. Only for those fields: it reads no count.
inline std::string_view field_checked_by_split(const split_line& s, int n) {
    const std::size_t i = unsigned(n) % line_size;  // n itself: count <= line_size
    const std::size_t b = s.beg[i], e = s.beg[i + 1] - 1u;
    // Fields taken straight from the line keep their quotes, and the split
    // made sure that a field that starts with one also ends with one; in
    // tmp_buff no field holds one.
    const std::size_t quoted = s.base[b] == '"';
    return {s.base + b + quoted, e - b - quoted - quoted};
}

/// Field n (from 0) of any split s: empty beyond the last field, and a
/// field that is a lone quote kept as it is.
inline std::string_view field_at(const split_line& s, int n) {
    if (unsigned(n) >= unsigned(s.count)) return {};
    const std::size_t i = unsigned(n) % line_size;  // n itself: count <= line_size
    const char* p = s.base + s.beg[i];
    const std::size_t len = std::size_t(s.beg[i + 1] - 1 - s.beg[i]);
    // Past the fields split, the rest of the line may be a lone quote.
    const bool quoted = *p == '"' && len >= 2;
    return {p + quoted, len - 2 * quoted};
}

/// Copies field into out and returns the end of the copy, never touching a
/// byte past either end.
inline char* put_field(char* out, std::string_view field) { return copy_bytes(out, field.data(), field.size()); }

/// Copies a field of a split line into out and returns the end of the
/// copy. It moves 32 bytes at a time: it may read up to field_slack - 1
/// bytes past the field, which every buffer that a split line points into
/// allows, and write as many past the copy, which the caller must allow.
[[gnu::always_inline]] inline char* copy_field_wide(char* out, std::string_view field) {
    const char* p = field.data();
    const std::size_t n = field.size();
    std::memcpy(out, p, field_slack);
    for (std::size_t i = field_slack; i < n; i += field_slack) std::memcpy(out + i, p + i, field_slack);
    return out + n;
}
