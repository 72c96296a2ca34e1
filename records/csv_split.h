// The fast split of a comma-separated line: its fields found from the
// line's marks (records/csv_marks.h) instead of its bytes, with the same
// result as the rule (records/csv_rule.h), to which it hands any line
// that it cannot take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "csv_rule.h"
#include "text/line_marks.h"

/// A line and its marks (as text_reader::marks() gives them): its bytes are
/// read where the marks say nothing special stands. After the line comes a
/// control byte and then at least field_slack bytes of the same buffer.
struct csv_line {
    std::string_view text;
    line_marks marks;
};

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

/// A line end callback (as text_reader::for_each_marked_start hands one)
/// for a line whose length is known: the line as it was delivered.
struct known_end {
    std::size_t len;
    std::size_t operator()(const char*) const { return len; }
};

/// split_csv_fields for a number of fields known when compiling, as the
/// formatters split: field by field, each one a few instructions and a
/// branch that is seldom taken, for the next word of marks, from the line's
/// start alone: the line's end is found by the same walk, from field n's
/// separator on, and handed to whole (see text_reader::for_each_marked_start),
/// which gives its length. false when whole says the line is not whole;
/// else s as split_csv_fields leaves it for the line of that length.
/// Anything but a separator before field n - 1's end goes to
/// split_csv_fields, once the line's end is found. With count_all, s.count
/// is then the line's number of fields, the separators counted up to that
/// end. Only the starts of the fields in starts (bit k for field k; field
/// n's, where the count goes on, among them) are written when the walk
/// takes the line.
template <int n, bool count_all = false, std::uint64_t starts = ~std::uint64_t(0), class Whole>
[[gnu::always_inline]] inline bool split_csv_head(line_start line, Whole&& whole, split_line& s) {
    static_assert(starts >> n & 1, "field n's start is where the count goes on");
    const marks64* m = line.marks.word;
    const unsigned b0 = line.marks.bit;
    std::uint64_t from = ~std::uint64_t(0) << b0;
    std::uint64_t stop = m->stop & from;
    std::uint64_t bits = m->sep & from & ((stop & (std::uint64_t(0) - stop)) - 1);
    unsigned off = 1 - b0;  // of the field after the bit's separator
    if (starts & 1) s.beg[0] = 0;
    // Unrolled, each field's branch for the next word is a branch of its own.
#pragma GCC unroll 16
    for (int k = 1; k <= n; ++k) {
        while (__builtin_expect(!bits, 0)) {
            // Stopped before field n - 1's end: the walk stops there too,
            // and its count is exact.
            if (stop) {
                const std::size_t len = whole(line.at + line_end(line.marks));
                if (len == not_whole) return false;
                split_csv_fields(csv_line{{line.at, len}, line.marks}, n, s);
                return true;
            }
            ++m;
            off += 64;
            stop = m->stop;
            bits = m->sep & ((stop & (std::uint64_t(0) - stop)) - 1);
        }
        if (starts >> k & 1) s.beg[k] = std::uint16_t(off + unsigned(__builtin_ctzll(bits)));
        bits &= bits - 1;
    }
    // The line's end, from field n's start on; with count_all, the
    // separators there too.
    const std::size_t field_n = s.beg[n];
    int more = 0;
    const std::size_t len = whole(line.at + field_n + line_end<count_all>(marks_after(line.marks, field_n), more));
    if (len == not_whole) return false;
    s.beg[n + 1] = std::uint16_t(len + 1);
    s.base = line.at;
    s.count = n + 1 + more;
    s.bad = 0;
    return true;
}

/// split_csv_head of a line as the reader delivered it.
template <int n, bool count_all = false>
[[gnu::always_inline]] inline void split_csv_head(const csv_line& line, split_line& s) {
    split_csv_head<n, count_all>(line_start{line.text.data(), line.marks}, known_end{line.text.size()}, s);
}
