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

/// The marks of the byte i bytes after the one at (its bit, plus i, may
/// pass 63).
inline line_marks marks_after(line_marks at, std::size_t i) {
    i += at.bit;
    return {at.word + i / 64, unsigned(i % 64)};
}

/// Where a line starts, in a marked text, and its marks: the line's end is
/// found from them (line_end).
struct line_start {
    const char* at;
    line_marks marks;
};

/// The bits set in x, without a call where the machine has no instruction
/// for it. The compiler knows this form: in code compiled for a processor
/// with POPCNT (the AVX2 variant's loops) it is that one instruction.
inline int count_bits(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return int((x * 0x0101010101010101u) >> 56);
}

/// Each LF marked from a byte on, in turn: the one search for a line's
/// end. The marks must hold an LF somewhere after it: the reader keeps one
/// in the word after those it has marked.
class lf_search {
public:
    explicit lf_search(line_marks at)
        : word_(at.word), lf_(at.word->lf & (~std::uint64_t(0) << at.bit)), to_word_(std::size_t(0) - at.bit) {}

    /// The bytes from the first one searched to the next LF, which is then passed.
    [[gnu::always_inline]] std::size_t next() {
        while (!lf_) lf_ = (++word_)->lf, to_word_ += 64;
        const std::size_t at = to_word_ + unsigned(__builtin_ctzll(lf_));
        lf_ &= lf_ - 1;
        return at;
    }

    /// The word of the LF last passed.
    const marks64* word() const { return word_; }

private:
    const marks64* word_;
    std::uint64_t lf_;
    std::size_t to_word_;
};

/// The bytes from the one at at to the first LF marked at or after it, that
/// LF excluded; with count_seps, the separators marked among them are added
/// to seps.
template <bool count_seps = false>
[[gnu::always_inline]] inline std::size_t line_end(line_marks at, int& seps) {
    lf_search lfs(at);
    const std::size_t end = lfs.next();
    if (count_seps) {
        const marks64* m = at.word;
        std::uint64_t from = ~std::uint64_t(0) << at.bit;
        for (; m != lfs.word(); ++m, from = ~std::uint64_t(0)) seps += count_bits(m->sep & from);
        seps += count_bits(m->sep & from & ~(~std::uint64_t(0) << ((at.bit + end) % 64)));
    }
    return end;
}

inline std::size_t line_end(line_marks at) {
    int unused = 0;
    return line_end<false>(at, unused);
}

/// What a line_end callback returns for a line that is not whole where it
/// is marked (see text_reader::for_each_marked_start).
constexpr std::size_t not_whole = ~std::size_t(0);
