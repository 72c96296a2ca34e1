// A line with its marks, for the tests and the fuzzer: as the reader hands
// a line to the split, without a reader.
#pragma once

#include <cstddef>
#include <string_view>

#include "records/csv_split.h"

/// A copy of any text (at most line_size - 1 bytes) with its CSV marks. The
/// copy starts at byte at (below 64) of a word, as a line stands after the
/// one before it: the bytes before it are taken in turn from before (LFs
/// when empty), the last of them an LF; after it comes an LF, as the
/// reader puts a control byte after every line, and then the bytes of
/// after in turn (spaces when empty), as the next lines or stale bytes of
/// the reader's buffer stand there.
class marked_line {
public:
    explicit marked_line(std::string_view text, std::size_t at = 0, std::string_view before = {},
                         std::string_view after = {});
    csv_line line() const { return {{buf_ + at_, len_}, {marks_, unsigned(at_)}}; }

private:
    static constexpr std::size_t words = (64 + line_size + field_slack) / 64 + 1;
    alignas(64) char buf_[words * 64];
    marks64 marks_[words];
    std::size_t at_, len_;
};

/// All the fields of any text (at most line_size - 1 bytes), through its
/// marks as split_csv_fields takes them.
void split_csv_line(std::string_view line, split_line& s);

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

/// After split_csv_fields or split_csv_head of n fields: s.count, which
/// they may leave at n + 1 for a line of more, made the line's number of
/// fields, by the separators after field n's start (for a line whose only
/// LF is its last byte).
inline void count_csv_fields(const csv_line& line, int n, split_line& s) {
    if (s.count == n + 1 && s.base == line.text.data()) s.count += count_csv_seps(line, s.beg[n]);
}
