// The rule that splits a comma-separated line into fields, byte by byte:
// the definition that the fast split over the marks is tested against, and
// the split of any line that the fast one does not take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// Size of every line buffer: a line holds at most 1023 bytes and its end.
constexpr std::size_t line_size = 1024;

/// Bytes that copy_field_wide may read past a field, and that a buffer
/// holding fields keeps after them.
constexpr std::size_t field_slack = 32;

/// A line cut into fields. Owned by the caller; its fields point into the
/// line that was split, or into tmp_buff, and stay valid while both do.
struct split_line {
    const char* base;                  // the line, or tmp_buff
    std::uint16_t beg[line_size + 1];  // field n starts at base + beg[n] and ends at base + beg[n + 1] - 1
    int count;                         // number of fields, at least 1
    std::uint64_t bad;                 // bit n: field n holds a TAB, CR or NUL byte
    char tmp_buff[line_size + field_slack];  // the fields without their quotes, when the line needed it
};

/// The split that defines all the others, byte by byte, copying the fields
/// into tmp_buff. Every double quote is dropped and toggles between inside
/// and outside quotes; a comma outside quotes ends a field; every other byte
/// is kept. The line's LF stays in its last field. Bytes are bytes:
/// Shift-JIS second bytes are never a quote or a comma.
void split_csv_line_bytewise(std::string_view line, split_line& s);
