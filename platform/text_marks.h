// The classification of text as it is read: for every 64 bytes, one bit per
// byte for each kind of byte that the reader and the CSV split look for.
// The reader marks each block once, as its lines are reached; the split
// walks a line's marks instead of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

/// The marks of 64 bytes: bit i stands for byte i. A line starts after each
/// LF, outside quotes; its fields start at its first byte and after each
/// separator.
struct marks64 {
    std::uint64_t lf;    ///< LF
    std::uint64_t sep;   ///< separator: a comma outside double quotes
    std::uint64_t stop;  ///< a control byte (0x00 to 0x1F, LF included), or the byte after a
                         ///< double quote that neither starts a field nor comes just before a separator
};

/// What marking carries from one word to the next.
struct mark_state {
    std::uint64_t quoted = 0;  ///< all ones inside quotes, else 0
    std::uint64_t start = 1;   ///< 1 when the next byte starts a field
    std::uint64_t tail = 0;    ///< 1 when the last byte was a quote that did not start a field
};

/// What to mark: only the line ends, or everything the CSV split needs.
enum class mark_kind { lines, csv };

/// The ways of marking, all with the same result. portable is plain C++ and
/// runs everywhere; the others use the x86 vector units.
enum class mark_variant { portable, sse2, avx2 };

/// Whether this build and this processor can mark with v.
bool mark_variant_available(mark_variant v);

/// The fastest available variant, which marking uses unless told otherwise.
mark_variant best_mark_variant();

/// Makes every later marking use v (for tests and the fuzzer); v must be available.
void use_mark_variant(mark_variant v);

/// Marks n words: the 64 n bytes at p into m[0] to m[n - 1]. state carries
/// what the bytes before p left (a fresh one: p starts a line) and is left
/// as the last word leaves it. With mark_kind::lines only lf is set.
void mark_text(const char* p, std::size_t n, marks64* m, mark_state& state, mark_kind kind);

/// Where a line's marks are: the word that holds its first byte, and that
/// byte's bit in it.
struct line_marks {
    const marks64* word = nullptr;
    unsigned bit = 0;
};
