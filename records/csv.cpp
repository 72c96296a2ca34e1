#include "csv.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One bit per byte of a line: where its quotes, commas and control bytes
// (0x00 to 0x1F) are. Bits past the line's end are 0.
struct line_masks {
    static constexpr std::size_t words = line_size / 64;
    std::uint64_t quote[words];
    std::uint64_t comma[words];
    std::uint64_t ctl[words];
};

#if defined(__SSE2__)
struct marks16 {
    unsigned quote, comma, ctl;
};

// The marks of 16 bytes from p, shifted right by shift (to drop bytes that a
// load ending at the line's end took from before the wanted ones).
inline marks16 mark16(const unsigned char* p, unsigned shift = 0) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return {unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))) >> shift,
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')))) >> shift,
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v))) >> shift};
}

void mark_line(const unsigned char* p, std::size_t n, line_masks& m) {
    for (std::size_t w = 0; w * 64 < n; ++w) {
        std::uint64_t q = 0, c = 0, x = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::size_t at = w * 64 + k * 16;
            marks16 b;
            if (at + 16 <= n) {
                b = mark16(p + at);
            } else if (at >= n) {
                break;
            } else if (n >= 16) {  // the last bytes, loaded as the line's last 16
                b = mark16(p + n - 16, unsigned(at + 16 - n));
            } else {
                unsigned char tail[16] = {};
                std::memcpy(tail, p, n);
                b = mark16(tail);
                b.ctl &= (1u << n) - 1;
            }
            q |= std::uint64_t(b.quote) << (16 * k);
            c |= std::uint64_t(b.comma) << (16 * k);
            x |= std::uint64_t(b.ctl) << (16 * k);
        }
        m.quote[w] = q;
        m.comma[w] = c;
        m.ctl[w] = x;
    }
}
#else
void mark_line(const unsigned char* p, std::size_t n, line_masks& m) {
    for (std::size_t w = 0; w * 64 < n; ++w) m.quote[w] = m.comma[w] = m.ctl[w] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t b = std::uint64_t(1) << (i % 64);
        if (p[i] == '"') m.quote[i / 64] |= b;
        if (p[i] == ',') m.comma[i / 64] |= b;
        if (p[i] < 0x20) m.ctl[i / 64] |= b;
    }
}
#endif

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
    line_masks m;
    mark_line(p, len, m);
    const std::size_t words = (len + 63) / 64;
    const std::size_t last_word = (len - 1) / 64;
    const std::uint64_t last_bit = std::uint64_t(1) << ((len - 1) % 64);

    // Commas outside quotes, and the checks that keep the fast way sound.
    std::uint64_t sep[line_masks::words];
    std::uint64_t ctl = 0;
    bool quoted = false;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t inside = prefix_parity(m.quote[w]) ^ (quoted ? ~std::uint64_t(0) : 0);
        quoted = inside >> 63;
        sep[w] = m.comma[w] & ~inside;
        ctl |= m.ctl[w] & ~(w == last_word && line[len - 1] == '\n' ? last_bit : 0);
    }
    if (quoted || ctl) return split_csv_line_bytewise(line, s);
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t firsts = (sep[w] << 1) | (w == 0 ? 1 : sep[w - 1] >> 63);
        std::uint64_t lasts = (sep[w] >> 1) | (w + 1 < words ? sep[w + 1] << 63 : 0) |
                              (w == last_word ? last_bit : 0);
        if (m.quote[w] & ~(firsts | lasts)) return split_csv_line_bytewise(line, s);
    }

    // Field n runs from beg[n] to the comma before beg[n + 1].
    std::uint16_t* beg = s.beg;
    *beg++ = 0;
    for (std::size_t w = 0; w < words; ++w)
        for (std::uint64_t bits = sep[w]; bits; bits &= bits - 1)
            *beg++ = std::uint16_t(w * 64 + std::size_t(__builtin_ctzll(bits)) + 1);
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
