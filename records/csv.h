// Splitting a comma-separated line into fields, and building a
// tab-separated line from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

/// Size of every line buffer: a line holds at most 1023 bytes and its end.
constexpr std::size_t line_size = 1024;

/// A line cut into fields. Owned by the caller; its fields point into the
/// line that was split, or into tmp_buff, and stay valid while both do.
struct split_line {
    const char* base;                  // the line, or tmp_buff
    std::uint16_t beg[line_size + 1];  // field n starts at base + beg[n]; beg[count] ends the last
    std::uint8_t gap;                  // bytes between fields in base: 1 (a comma) or 0
    int count;                         // number of fields, at least 1
    std::uint64_t bad;                 // bit n: field n holds a TAB, CR or NUL byte
    char tmp_buff[line_size];          // the fields without their quotes, when the line needed it
};

/// Splits line (at most line_size - 1 bytes) into s. Every double quote is
/// dropped and toggles between inside and outside quotes; a comma outside
/// quotes ends a field; every other byte is kept. The line's LF stays in its
/// last field. Bytes are bytes: Shift-JIS second bytes are never a quote or a comma.
void split_csv_line(std::string_view line, split_line& s);

/// The same split, done byte by byte, copying the fields into tmp_buff:
/// what split_csv_line falls back on for lines with quotes inside fields or
/// control bytes.
void split_csv_line_bytewise(std::string_view line, split_line& s);

/// Field n (from 0) of s; empty beyond the last field.
inline std::string_view field_at(const split_line& s, int n) {
    if (unsigned(n) >= unsigned(s.count)) return {};
    const std::size_t i = unsigned(n) % line_size;  // n itself: count <= line_size
    const char* p = s.base + s.beg[i];
    std::size_t len = std::size_t(s.beg[i + 1] - s.gap - s.beg[i]);
    // Fields taken straight from the line keep their quotes, and the split
    // made sure that a field that starts with one also ends with one.
    if (s.gap && len && *p == '"') {
        ++p;
        len -= 2;
    }
    return {p, len};
}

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

/// Copies field into out and returns the end of the copy. Fields are short:
/// the copies are a few moves, never past either end.
inline char* put_field(char* out, std::string_view field) {
    const char* p = field.data();
    std::size_t n = field.size();
    if (n >= 8) {
        if (n <= 16) {
            std::memcpy(out, p, 8);
            std::memcpy(out + n - 8, p + n - 8, 8);
        } else if (n <= 32) {
            std::memcpy(out, p, 16);
            std::memcpy(out + n - 16, p + n - 16, 16);
        } else {
            std::memcpy(out, p, n);
        }
    } else if (n >= 4) {
        std::memcpy(out, p, 4);
        std::memcpy(out + n - 4, p + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
    }
    return out + n;
}
