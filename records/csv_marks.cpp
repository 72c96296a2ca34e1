#include "csv_marks.h"

#include <cstring>
#include <initializer_list>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(PCDCONV_NO_SIMD)
#define PCDCONV_SSE2 1
#include <immintrin.h>
#endif

namespace {

/// What to mark: only the line ends, or everything the CSV split needs.
enum class mark_kind { lines, csv };

/// The CSV marking's carry from one word to the next, kept in registers
/// while a call marks (m might alias the caller's state, the compiler must
/// assume).
struct csv_state {
    std::uint64_t quoted;  ///< all ones inside quotes, else 0
    std::uint64_t start;   ///< 1 when the next byte starts a field
    std::uint64_t tail;    ///< 1 when the last byte was a quote that did not start a field

    // A fresh mark_state is all zeros: the start of a line, where a field starts.
    explicit csv_state(const mark_state& s) : quoted(s.carry[0]), start(s.carry[1] ^ 1), tail(s.carry[2]) {}
    void store(mark_state& s) const {
        s.carry[0] = quoted;
        s.carry[1] = start ^ 1;
        s.carry[2] = tail;
    }
};

// Bit i: the number of bits at or below i in x is odd.
inline std::uint64_t prefix_parity(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The marks of one word from its bit masks by byte value; odd is the prefix
// parity of the quotes within the word.
inline void finish(marks64& m, std::uint64_t lf, std::uint64_t comma, std::uint64_t quote,
                   std::uint64_t ctl, std::uint64_t odd, csv_state& st) {
    odd ^= st.quoted;
    // Each line starts outside quotes: after an LF that stands inside them,
    // the rest of the word flips. Only an unbalanced line gets here.
    for (std::uint64_t at = odd & lf; at;) {
        std::uint64_t above = std::uint64_t(0) - ((at & (std::uint64_t(0) - at)) << 1);
        odd ^= above;
        at = odd & lf & above;
    }
    // After an LF as the last byte, the next line starts outside quotes.
    st.quoted = std::uint64_t(0) - ((odd & ~lf) >> 63);
    const std::uint64_t sep = comma & ~odd;
    const std::uint64_t ends = sep | lf;  // a field starts after each
    const std::uint64_t starts = (ends << 1) | st.start;
    const std::uint64_t tail = quote & ~starts;
    const std::uint64_t stray = ((tail << 1) | st.tail) & ~sep;
    st.start = ends >> 63;
    st.tail = tail >> 63;
    m.lf = lf;
    m.sep = sep;
    m.stop = ctl | stray;
}

// Portable: eight bytes at a time in a 64-bit integer. The bytes are put
// together in the order they stand in memory, whatever the machine's byte
// order, so that bit i is byte i everywhere.
inline std::uint64_t load8(const unsigned char* p) {
    std::uint64_t x = 0;
    for (unsigned i = 0; i < 8; ++i) x |= std::uint64_t(p[i]) << (8 * i);
    return x;
}

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;

// 0x80 in each byte of y that is zero, 0 elsewhere: exact, no carries between bytes.
inline std::uint64_t zero_bytes(std::uint64_t y) { return ~(((y & low7) + low7) | y | low7); }

// The top bits of the eight bytes as bits 0 to 7, byte 0 first.
inline std::uint64_t gather(std::uint64_t h) { return ((h >> 7) * 0x0102040810204080u) >> 56; }

// The bytes before the first Ctrl-Z among the n bytes at p; n when none:
// the portable and SSE2 markers' search, and the AVX2 one's where its
// compares have seen one somewhere in its words.
std::size_t find_eof_mark(const char* p, std::size_t n) {
    const void* z = std::memchr(p, eof_mark, n);
    return z ? std::size_t(static_cast<const char*>(z) - p) : n;
}

// Portable: the Ctrl-Z by memchr, which is as portable as the rest and
// faster than a fifth compare in every eight bytes.
template <mark_kind kind>
std::size_t mark_portable(const char* text, std::size_t n, marks64* m, mark_state& state) {
    auto p = reinterpret_cast<const unsigned char*>(text);
    csv_state st(state);
    for (std::size_t w = 0; w < n; ++w, p += 64) {
        std::uint64_t lf = 0, comma = 0, quote = 0, ctl = 0;
        for (unsigned k = 0; k < 8; ++k) {
            std::uint64_t x = load8(p + 8 * k);
            lf |= gather(zero_bytes(x ^ (ones * '\n'))) << (8 * k);
            if (kind == mark_kind::csv) {
                comma |= gather(zero_bytes(x ^ (ones * ','))) << (8 * k);
                quote |= gather(zero_bytes(x ^ (ones * '"'))) << (8 * k);
                ctl |= gather(zero_bytes(x & (ones * 0xE0))) << (8 * k);
            }
        }
        if (kind == mark_kind::csv) finish(m[w], lf, comma, quote, ctl, prefix_parity(quote), st);
        else m[w].lf = lf;
    }
    st.store(state);
    return find_eof_mark(text, 64 * n);
}

#ifdef PCDCONV_SSE2
inline std::uint64_t bits16(__m128i eq) { return std::uint64_t(unsigned(_mm_movemask_epi8(eq))); }

template <mark_kind kind>
std::size_t mark_sse2(const char* text, std::size_t n, marks64* m, mark_state& state) {
    const __m128i nl = _mm_set1_epi8('\n'), cm = _mm_set1_epi8(','), qt = _mm_set1_epi8('"'),
                  top = _mm_set1_epi8(0x1F);
    csv_state st(state);
    const char* p = text;
    for (std::size_t w = 0; w < n; ++w, p += 64) {
        std::uint64_t lf = 0, comma = 0, quote = 0, ctl = 0;
        for (unsigned k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            lf |= bits16(_mm_cmpeq_epi8(v, nl)) << (16 * k);
            if (kind == mark_kind::csv) {
                comma |= bits16(_mm_cmpeq_epi8(v, cm)) << (16 * k);
                quote |= bits16(_mm_cmpeq_epi8(v, qt)) << (16 * k);
                ctl |= bits16(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)) << (16 * k);
            }
        }
        if (kind == mark_kind::csv) finish(m[w], lf, comma, quote, ctl, prefix_parity(quote), st);
        else m[w].lf = lf;
    }
    st.store(state);
    // The Ctrl-Z by memchr: a fifth compare in every 16 bytes costs more.
    return find_eof_mark(text, 64 * n);
}
#endif

#ifdef PCDCONV_AVX2
__attribute__((target("avx2,pclmul,bmi,bmi2"))) inline std::uint64_t bits32(__m256i eq) {
    return std::uint64_t(unsigned(_mm256_movemask_epi8(eq)));
}

// The prefix parity in one carry-less multiplication by all ones.
__attribute__((target("avx2,pclmul,bmi,bmi2"))) inline std::uint64_t prefix_parity_clmul(std::uint64_t x) {
    __m128i r = _mm_clmulepi64_si128(_mm_set_epi64x(0, std::int64_t(x)), _mm_set1_epi8(-1), 0);
    return std::uint64_t(_mm_cvtsi128_si64(r));
}

template <mark_kind kind>
__attribute__((target("avx2,pclmul,bmi,bmi2"))) std::size_t mark_avx2(const char* text, std::size_t n, marks64* m,
                                                              mark_state& state) {
    const __m256i nl = _mm256_set1_epi8('\n'), cm = _mm256_set1_epi8(','), qt = _mm256_set1_epi8('"'),
                  top = _mm256_set1_epi8(0x1F), eof = _mm256_set1_epi8(eof_mark);
    __m256i seen = _mm256_setzero_si256();  // a Ctrl-Z in some word
    csv_state st(state);
    auto word = [&](const char* p, marks64& mw) __attribute__((always_inline, target("avx2,pclmul,bmi,bmi2"))) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        seen = _mm256_or_si256(seen, _mm256_or_si256(_mm256_cmpeq_epi8(a, eof), _mm256_cmpeq_epi8(b, eof)));
        std::uint64_t lf = bits32(_mm256_cmpeq_epi8(a, nl)) | bits32(_mm256_cmpeq_epi8(b, nl)) << 32;
        if (kind != mark_kind::csv) {
            mw.lf = lf;
            return;
        }
        std::uint64_t comma = bits32(_mm256_cmpeq_epi8(a, cm)) | bits32(_mm256_cmpeq_epi8(b, cm)) << 32;
        std::uint64_t quote = bits32(_mm256_cmpeq_epi8(a, qt)) | bits32(_mm256_cmpeq_epi8(b, qt)) << 32;
        std::uint64_t ctl = bits32(_mm256_cmpeq_epi8(_mm256_min_epu8(a, top), a)) |
                            bits32(_mm256_cmpeq_epi8(_mm256_min_epu8(b, top), b)) << 32;
        finish(mw, lf, comma, quote, ctl, prefix_parity_clmul(quote), st);
    };
    // Two words a turn: the state passes from one to the next in registers.
    std::size_t w = 0;
    for (; w + 2 <= n; w += 2) {
        word(text + 64 * w, m[w]);
        word(text + 64 * w + 64, m[w + 1]);
    }
    if (w < n) word(text + 64 * w, m[w]);
    st.store(state);
    return _mm256_movemask_epi8(seen) ? find_eof_mark(text, 64 * n) : 64 * n;
}
#endif

using mark_fn = std::size_t (*)(const char*, std::size_t, marks64*, mark_state&);

struct marker_pair {
    mark_fn csv, lines;
};

marker_pair fns_of(mark_variant v) {
    switch (v) {
#ifdef PCDCONV_SSE2
    case mark_variant::sse2: return {mark_sse2<mark_kind::csv>, mark_sse2<mark_kind::lines>};
#endif
#ifdef PCDCONV_AVX2
    case mark_variant::avx2: return {mark_avx2<mark_kind::csv>, mark_avx2<mark_kind::lines>};
#endif
    default: return {mark_portable<mark_kind::csv>, mark_portable<mark_kind::lines>};
    }
}

template <mark_fn marker_pair::*which>
std::size_t choose(const char* p, std::size_t n, marks64* m, mark_state& st);

// Chosen at the first marking, not by a constructor that might run after
// another one that reads text.
marker_pair markers = {choose<&marker_pair::csv>, choose<&marker_pair::lines>};

template <mark_fn marker_pair::*which>
std::size_t choose(const char* p, std::size_t n, marks64* m, mark_state& st) {
    use_mark_variant(best_mark_variant());
    return (markers.*which)(p, n, m, st);
}

}  // namespace

bool mark_variant_available(mark_variant v) {
    switch (v) {
    case mark_variant::portable: return true;
    case mark_variant::sse2:
#ifdef PCDCONV_SSE2
        return true;
#else
        return false;
#endif
    case mark_variant::avx2:
#ifdef PCDCONV_AVX2
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    }
    return false;
}

mark_variant best_mark_variant() {
    for (auto v : {mark_variant::avx2, mark_variant::sse2})
        if (mark_variant_available(v)) return v;
    return mark_variant::portable;
}

namespace {
bool chosen = false;
mark_variant in_use = mark_variant::portable;
}  // namespace

void use_mark_variant(mark_variant v) {
    markers = fns_of(v);
    in_use = v;
    chosen = true;
}

mark_variant mark_variant_in_use() {
    if (!chosen) use_mark_variant(best_mark_variant());
    return in_use;
}

std::size_t mark_csv(const char* p, std::size_t n, marks64* m, mark_state& st) { return markers.csv(p, n, m, st); }

std::size_t mark_lines(const char* p, std::size_t n, marks64* m, mark_state& st) {
    return markers.lines(p, n, m, st);
}
