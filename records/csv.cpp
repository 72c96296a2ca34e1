#include "csv.h"

#include <array>

#if defined(__SSE2__) && !defined(PCDCONV_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

// Marks of 64 bytes of a line, one bit per byte: its quotes, its commas and
// its control bytes (0x00 to 0x1F).
struct marks64 {
    std::uint64_t quote, comma, ctl;
};

#if defined(__SSE2__) && !defined(PCDCONV_NO_SIMD)
inline void mark16(const unsigned char* p, marks64& m, unsigned at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    m.quote |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))))) << at;
    m.comma |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))))) << at;
    m.ctl |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v))))
             << at;
}
#else
inline void mark16(const unsigned char* p, marks64& m, unsigned at) {
    for (unsigned k = 0; k < 16; ++k) {
        m.quote |= std::uint64_t(p[k] == '"') << (at + k);
        m.comma |= std::uint64_t(p[k] == ',') << (at + k);
        m.ctl |= std::uint64_t(p[k] < 0x20) << (at + k);
    }
}
#endif

/// The marks of the 64 bytes at p.
inline marks64 mark64(const unsigned char* p) {
    marks64 m{0, 0, 0};
    mark16(p, m, 0);
    mark16(p + 16, m, 16);
    mark16(p + 32, m, 32);
    mark16(p + 48, m, 48);
    return m;
}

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

enum byte_class : std::uint8_t { plain, quote, comma, bad };

constexpr std::array<std::uint8_t, 256> classes = [] {
    std::array<std::uint8_t, 256> c{};
    c['"'] = quote;
    c[','] = comma;
    c['\t'] = bad;
    c['\r'] = bad;
    c['\0'] = bad;
    return c;
}();

}  // namespace

void split_csv_line_bytewise(std::string_view line, split_line& s) {
    char* out = s.tmp_buff;
    int n = 0;
    bool quoted = false;
    std::uint64_t bad_fields = 0;
    s.beg[0] = 0;
    for (unsigned char c : line) {
        switch (classes[c]) {
        case plain: *out++ = char(c); break;
        case quote: quoted = !quoted; break;
        case comma:
            if (quoted) {
                *out++ = char(c);
            } else {
                s.beg[++n] = std::uint16_t(out - s.tmp_buff);
            }
            break;
        case bad:
            *out++ = char(c);
            if (n < 64) bad_fields |= std::uint64_t(1) << n;
            break;
        }
    }
    s.beg[++n] = std::uint16_t(out - s.tmp_buff);
    s.base = s.tmp_buff;
    s.gap = 0;
    s.count = n;
    s.bad = bad_fields;
}

// Finds the field ends with bit masks built 16 bytes at a time, and takes
// each field straight from the line, dropping the quotes that stand at its
// two ends. A line with any other quote, an unbalanced one, or a TAB, CR or
// NUL byte goes to the byte-by-byte split.
//
// Why the two ends are enough: each field but the last ends at a comma
// outside quotes, so it holds an even number of quotes; when every quote
// stands at a field's first or last byte and the line's count is even, every
// field holds none or exactly those two.
void split_csv_line(std::string_view line, split_line& s) {
    const auto p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t len = line.size();
    if (len == 0) return split_csv_line_bytewise(line, s);
    const std::size_t words = (len + 63) / 64;
    // The last, partial 64 bytes are marked from a copy padded with NULs, so
    // that nothing past the line is read.
    alignas(16) unsigned char pad[64] = {};
    std::memcpy(pad, p + (words - 1) * 64, len - (words - 1) * 64);
    const std::uint64_t last_bit = std::uint64_t(1) << ((len - 1) % 64);
    const std::uint64_t valid = last_bit | (last_bit - 1);  // bytes of the line in the last word
    // The LF that ends a line is the one control byte expected.
    const std::uint64_t lf = line[len - 1] == '\n' ? last_bit : 0;

    std::uint16_t* beg = s.beg;
    *beg++ = 0;
    std::uint64_t quoted = 0;   // all ones inside quotes
    std::uint64_t carry = 1;    // the next word's first byte starts a field
    std::uint64_t stray = 0;    // quotes at neither end of a field, control bytes
    std::uint64_t prev_sep = 0, prev_quote = 0, prev_firsts = 0;
    for (std::size_t w = 0; w <= words; ++w) {
        std::uint64_t sep = 0, quote = 0;
        if (w < words) {
            marks64 m = mark64(w + 1 < words ? p + 64 * w : pad);
            if (w + 1 == words) m.ctl &= valid & ~lf;
            std::uint64_t inside = prefix_parity(m.quote) ^ quoted;
            quoted = std::uint64_t(0) - (inside >> 63);
            sep = m.comma & ~inside;
            quote = m.quote;
            stray |= m.ctl;
            for (std::uint64_t bits = sep; bits; bits &= bits - 1)
                *beg++ = std::uint16_t(w * 64 + std::size_t(__builtin_ctzll(bits)) + 1);
        }
        if (w > 0) {  // the previous word, now that the next one's separators are known
            std::uint64_t lasts = (prev_sep >> 1) | (sep << 63) | (w == words ? last_bit : 0);
            stray |= prev_quote & ~(prev_firsts | lasts);
        }
        prev_firsts = (sep << 1) | carry;
        carry = sep >> 63;
        prev_sep = sep;
        prev_quote = quote;
    }
    if (quoted || stray) return split_csv_line_bytewise(line, s);
    // Field n runs from beg[n] to the comma before beg[n + 1].
    *beg = std::uint16_t(len + 1);
    s.base = line.data();
    s.gap = 1;
    s.count = int(beg - s.beg);
    s.bad = 0;
}

record_fault check_record(const split_line& s, int min_fields, std::uint64_t used) {
    if (s.count < min_fields) return {record_fault::too_few_fields, s.count};
    if (std::uint64_t hit = s.bad & used) {
        int field = 0;
        while (!(hit & 1)) {
            hit >>= 1;
            ++field;
        }
        return {record_fault::bad_byte, field};
    }
    return {};
}
