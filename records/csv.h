// Splitting a comma-separated line into fields, and building a
// tab-separated line from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// Size of every line buffer: a line holds at most 1023 bytes and its end.
constexpr std::size_t line_size = 1024;

/// A line cut into fields. Owned by the caller; field_at's views point into it.
struct split_line {
    char tmp_buff[line_size];             // the fields one after another, quotes dropped
    std::uint16_t start[line_size + 1];   // field n is tmp_buff[start[n], start[n + 1])
    int count;                            // number of fields, at least 1
    std::uint64_t bad;                    // bit n: field n holds a TAB, CR or NUL byte
};

/// Splits line (at most line_size - 1 bytes) into s. Every double quote is
/// dropped and toggles between inside and outside quotes; a comma outside
/// quotes ends a field; every other byte is kept. The line's LF stays in its
/// last field. Bytes are bytes: Shift-JIS second bytes are never a quote or a comma.
void split_csv_line(std::string_view line, split_line& s);

/// Field n (from 0) of s; empty beyond the last field.
std::string_view field_at(const split_line& s, int n);

/// Why a record is refused.
struct record_fault {
    enum kind_t { none, too_few_fields, bad_byte } kind = none;
    int field = 0;  // too_few_fields: the count found; bad_byte: the field, from 0
    explicit operator bool() const { return kind != none; }
};

/// Checks that s has at least min_fields fields and that none of the fields
/// in used (bit n for field n) holds a byte that would break a
/// tab-separated line: a TAB, a CR or a NUL.
record_fault check_record(const split_line& s, int min_fields, std::uint64_t used);

/// Copies field into out and returns the end of the copy.
inline char* put_field(char* out, std::string_view field) {
    for (char c : field) *out++ = c;
    return out;
}
