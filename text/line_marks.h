// The marks of text as it is read: for every 64 bytes, one bit per byte for
// each kind of byte looked for. The reader marks each block once, as its
// lines are reached, with the marker of the text's format, and finds lines
// by their LF marks; the format's own split walks the rest of a line's marks
// instead of its bytes (the CSV marker and split: records/csv_marks.h).
#pragma once

#include <cstddef>
#include <cstdint>

/// The marks of 64 bytes: bit i stands for byte i. A line starts after each
/// LF that the marker marks.
struct marks64 {
    std::uint64_t lf;    ///< LF that ends a line
    std::uint64_t sep;   ///< the format's separator between fields
    std::uint64_t stop;  ///< a byte where the format's fast split must stop
};

/// What a marker carries from one word to the next; what it means is the
/// marker's own. A value-initialised one stands at the start of a line.
struct mark_state {
    std::uint64_t carry[3] = {};
};

/// Marks n words: the 64 n bytes at p into m[0] to m[n - 1]. state carries
/// what the bytes before p left (a fresh one: p starts a line) and is left
/// as the last word leaves it. A marker that marks only line ends leaves
/// sep and stop unset. Returns the number of bytes before the first Ctrl-Z
/// (0x1A), which ends the text, among the 64 n; 64 n when none is one.
using text_marker = std::size_t (*)(const char* p, std::size_t n, marks64* m, mark_state& state);

/// The Ctrl-Z byte that marks the end of a text.
constexpr char eof_mark = 0x1A;

/// Where a line's marks are: the word that holds its first byte, and that
/// byte's bit in it.
struct line_marks {
    const marks64* word = nullptr;
    unsigned bit = 0;
};
