// Marking CSV text for the reader: LF, separator (a comma outside double
// quotes) and the bytes where the fast split stops, 64 bytes at a time.
#pragma once

#include "text/line_marks.h"

// The 64-bit moves of the AVX2 marking's carry-less multiplication need
// x86-64; a build that must not use AVX2 (the Windows build) defines
// PCDCONV_NO_AVX2, one with no vector code at all PCDCONV_NO_SIMD.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__) && !defined(PCDCONV_NO_SIMD) && \
    !defined(PCDCONV_NO_AVX2)
#define PCDCONV_AVX2 1
/// The instructions that every processor that marks with AVX2 has, for the
/// formatters' loops compiled a second time with them (see mark_variant_in_use).
#define PCDCONV_AVX2_PEERS "popcnt,bmi,bmi2"
#endif

/// Marks n words of CSV text: lf, sep (a comma outside double quotes; the
/// quote state starts afresh at every LF) and stop (a control byte, 0x00 to
/// 0x1F with LF, or the byte after a double quote that neither starts a
/// field nor comes just before a separator); returns where the first Ctrl-Z
/// stands, as a text_marker does.
std::size_t mark_csv(const char* p, std::size_t n, marks64* m, mark_state& state);

/// Marks only the LFs of n words, for text that is read as lines alone;
/// returns where the first Ctrl-Z stands, as a text_marker does.
std::size_t mark_lines(const char* p, std::size_t n, marks64* m, mark_state& state);

/// The ways of marking, all with the same result. portable is plain C++ and
/// runs everywhere; the others use the x86 vector units.
enum class mark_variant { portable, sse2, avx2 };

/// Whether this build and this processor can mark with v.
bool mark_variant_available(mark_variant v);

/// The fastest available variant, which marking uses unless told otherwise.
mark_variant best_mark_variant();

/// Makes every later marking use v (for tests and the fuzzer); v must be available.
void use_mark_variant(mark_variant v);

/// The variant that marking uses (the best one until use_mark_variant says
/// otherwise). The steps run the loops compiled with PCDCONV_AVX2_PEERS
/// when it is avx2, so that the tests of each variant test those too.
mark_variant mark_variant_in_use();
