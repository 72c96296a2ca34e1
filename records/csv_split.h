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

/// The bits set in x, without a call where the machine has no instruction
/// for it. The compiler knows this form: in code compiled for a processor
/// with POPCNT (the AVX2 variant's loops) it is that one instruction.
inline int count_bits(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return int((x * 0x0101010101010101u) >> 56);
}

/// The separators in line from its byte at on: every comma outside quotes,
/// as the byte-by-byte split counts them in a line whose only LF is its
/// last byte, as the reader delivers lines (the marks stand where that
/// split ends a field, whatever stops the fast split).
[[gnu::always_inline]] inline int count_csv_seps(const csv_line& line, std::size_t at) {
    const std::size_t b = line.marks.bit + at, e = line.marks.bit + line.text.size();  // bits from word 0
    if (b >= e) return 0;
    const marks64* m = line.marks.word + b / 64;
    const marks64* const last = line.marks.word + (e - 1) / 64;
    std::uint64_t bits = m->sep & (~std::uint64_t(0) << (b % 64));
    int n = 0;
    for (; m != last; bits = (++m)->sep) n += count_bits(bits);
    return n + count_bits(bits & (~std::uint64_t(0) >> (63 - (e - 1) % 64)));
}

/// split_csv_fields for a number of fields known when compiling, as the
/// formatters split: field by field, each one a few instructions and a
/// branch that is seldom taken, for the next word of marks. Anything but a
/// separator before field n - 1's end goes to split_csv_fields. With
/// count_all, s.count is then the line's number of fields, counted by
/// count_csv_seps after field n's start.
template <int n, bool count_all = false>
[[gnu::always_inline]] inline void split_csv_head(const csv_line& line, split_line& s) {
    const marks64* m = line.marks.word;
    const unsigned b0 = line.marks.bit;
    std::uint64_t from = ~std::uint64_t(0) << b0;
    std::uint64_t stop = m->stop & from;
    std::uint64_t bits = m->sep & from & ((stop & (std::uint64_t(0) - stop)) - 1);
    unsigned off = 1 - b0;  // of the field after the bit's separator
    std::uint64_t last = 0;  // the bit of field n - 1's separator
    s.beg[0] = 0;
    // Unrolled, each field's branch for the next word is a branch of its own.
#pragma GCC unroll 16
    for (int k = 1; k <= n; ++k) {
        while (!bits) {
            // Stopped before field n - 1's end: the walk stops there too,
            // and its count is exact.
            if (stop) return split_csv_fields(line, n, s);
            ++m;
            off += 64;
            stop = m->stop;
            bits = m->sep & ((stop & (std::uint64_t(0) - stop)) - 1);
        }
        s.beg[k] = std::uint16_t(off + unsigned(__builtin_ctzll(bits)));
        if (k == n) last = bits & (std::uint64_t(0) - bits);
        bits &= bits - 1;
    }
    s.beg[n + 1] = std::uint16_t(line.text.size() + 1);
    s.base = line.text.data();
    s.count = n + 1;
    s.bad = 0;
    if constexpr (count_all) {
        // The rest of the line's separators, from the marks of field n's
        // word: after its separator and before the line's LF, the first LF
        // after it. A line that goes on into the next word has them counted
        // word by word.
        const std::uint64_t after = std::uint64_t(0) - (last << 1);
        const std::uint64_t lf = m->lf & after;
        if (lf) s.count += count_bits(m->sep & after & ((lf & (std::uint64_t(0) - lf)) - 1));
        else s.count += count_csv_seps(line, s.beg[n]);
    }
}
