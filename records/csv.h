// Splitting a comma-separated line into fields, and building a
// tab-separated line from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "../platform/text_marks.h"

/// Size of every line buffer: a line holds at most 1023 bytes and its end.
constexpr std::size_t line_size = 1024;

/// Bytes that copy_field_wide may read past a field, and that a buffer
/// holding fields keeps after them.
constexpr std::size_t field_slack = 32;

/// A line and its marks (as text_reader::marks() gives them): its bytes are
/// read where the marks say nothing special stands. After the line comes a
/// control byte and then at least field_slack bytes of the same buffer.
struct csv_line {
    std::string_view text;
    line_marks marks;
};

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

/// Where split_csv_fields goes when its walk stops before field n - 1's
/// separator, at bit at of the line's marks; o: the last field start written.
void split_csv_at_stop(const csv_line& line, std::size_t at, std::uint16_t* o, split_line& s);

/// The first n fields of a line (at most line_size - 1 bytes), as the
/// byte-by-byte split cuts them, from the line's marks: field_at gives
/// fields 0 to n - 1 as that split would, check_record the same verdict for
/// any fields below n and any min_fields up to n + 1. s.count is the number
/// of fields, except that when the line has more than n it may be any
/// number above n (field n is then the rest of the line). A line with a
/// quote inside a field, an unbalanced quote or a control byte before the
/// end of field n - 1 is split byte by byte.
//
// The fields are taken straight from the line with the quotes that stand at
// their two ends. Why the two ends are enough: a field that ends at a
// separator (a comma outside quotes) holds an even number of quotes; when
// every quote stands at a field's first byte or just before the separator
// that ends it (the marks stop at any other), every field holds none or
// exactly those two.
inline void split_csv_fields(const csv_line& line, int n, split_line& s) {
    const marks64* m = line.marks.word;
    const unsigned b0 = line.marks.bit;  // bit of the line's first byte in m[0]
    std::uint16_t* o = s.beg;            // the last field start written
    std::uint16_t* const last = s.beg + n;
    *o = 0;
    std::uint64_t from = ~std::uint64_t(0) << b0;
    for (std::size_t w = 0;; ++w) {
        const std::uint64_t stop = m[w].stop & from;
        const std::uint64_t first_stop = stop & (std::uint64_t(0) - stop);
        std::uint64_t bits = m[w].sep & from & (first_stop - 1);
        from = ~std::uint64_t(0);
        const unsigned off = unsigned(w * 64 + 1 - b0);  // of the field after the bit's separator
        for (; bits; bits &= bits - 1) {
            *++o = std::uint16_t(off + unsigned(__builtin_ctzll(bits)));
            if (o == last) {  // field n - 1 ends at a separator
                o[1] = std::uint16_t(line.text.size() + 1);
                s.base = line.text.data();
                s.count = n + 1;
                s.bad = 0;
                return;
            }
        }
        if (first_stop) return split_csv_at_stop(line, w * 64 + unsigned(__builtin_ctzll(first_stop)), o, s);
    }
}

/// split_csv_fields for a number of fields known when compiling, as the
/// formatters split: field by field, each one a few instructions and a
/// branch that is seldom taken, for the next word of marks. Anything but a
/// separator before field n - 1's end goes to split_csv_fields.
template <int n>
inline void split_csv_head(const csv_line& line, split_line& s) {
    const marks64* m = line.marks.word;
    const unsigned b0 = line.marks.bit;
    std::uint64_t from = ~std::uint64_t(0) << b0;
    std::uint64_t stop = m->stop & from;
    std::uint64_t bits = m->sep & from & ((stop & (std::uint64_t(0) - stop)) - 1);
    unsigned off = 1 - b0;  // of the field after the bit's separator
    s.beg[0] = 0;
    // Unrolled, each field's branch for the next word is a branch of its own.
#pragma GCC unroll 16
    for (int k = 1; k <= n; ++k) {
        while (!bits) {
            if (stop) return split_csv_fields(line, n, s);
            ++m;
            off += 64;
            stop = m->stop;
            bits = m->sep & ((stop & (std::uint64_t(0) - stop)) - 1);
        }
        s.beg[k] = std::uint16_t(off + unsigned(__builtin_ctzll(bits)));
        bits &= bits - 1;
    }
    s.beg[n + 1] = std::uint16_t(line.text.size() + 1);
    s.base = line.text.data();
    s.count = n + 1;
    s.bad = 0;
}

/// All the fields of any text (at most line_size - 1 bytes), through its
/// marks as split_csv_fields takes them: for tests and the fuzzer.
void split_csv_line(std::string_view line, split_line& s);

/// A copy of any text (at most line_size - 1 bytes) with its marks, for a
/// line that no text_reader delivered. The copy starts at byte at (below
/// 64) of a word, after LFs, as a line stands after the one before it.
class marked_line {
public:
    explicit marked_line(std::string_view text, std::size_t at = 0);
    csv_line line() const { return {{buf_ + at_, len_}, {marks_, unsigned(at_)}}; }

private:
    static constexpr std::size_t words = (64 + line_size + field_slack) / 64 + 1;
    alignas(64) char buf_[words * 64];
    marks64 marks_[words];
    std::size_t at_, len_;
};

/// Field n of s, which has more than n fields and was split through field n.
inline std::string_view split_field(const split_line& s, int n) {
    const std::size_t i = unsigned(n) % line_size;  // n itself: count <= line_size
    const std::size_t b = s.beg[i], e = s.beg[i + 1] - 1u;
    // Fields taken straight from the line keep their quotes, and the split
    // made sure that a field that starts with one also ends with one; in
    // tmp_buff no field holds one.
    const std::size_t quoted = s.base[b] == '"';
    return {s.base + b + quoted, e - b - quoted - quoted};
}

/// Field n (from 0) of s; empty beyond the last field.
inline std::string_view field_at(const split_line& s, int n) {
    if (unsigned(n) >= unsigned(s.count)) return {};
    const std::size_t i = unsigned(n) % line_size;  // n itself: count <= line_size
    const char* p = s.base + s.beg[i];
    const std::size_t len = std::size_t(s.beg[i + 1] - 1 - s.beg[i]);
    // Past the fields split, the rest of the line may be a lone quote.
    const bool quoted = *p == '"' && len >= 2;
    return {p + quoted, len - 2 * quoted};
}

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

/// Copies field into out and returns the end of the copy, never touching a
/// byte past either end.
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

/// Copies a field of a split line into out and returns the end of the
/// copy. It moves 32 bytes at a time: it may read up to field_slack - 1
/// bytes past the field, which every buffer that a split line points into
/// allows, and write as many past the copy, which the caller must allow.
inline char* copy_field_wide(char* out, std::string_view field) {
    const char* p = field.data();
    const std::size_t n = field.size();
    std::memcpy(out, p, field_slack);
    for (std::size_t i = field_slack; i < n; i += field_slack) std::memcpy(out + i, p + i, field_slack);
    return out + n;
}
