#include "sha256.h"

#include <initializer_list>

#ifdef PCDCONV_X86_SHA
#include <cpuid.h>
#include <immintrin.h>
#endif
#ifdef PCDCONV_ARM_SHA2
#include <arm_neon.h>

#include "os/os.h"
#endif

namespace {

// The round constants: the first 32 bits of the fractional parts of the
// cube roots of the first 64 primes.
alignas(16) constexpr std::uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline std::uint32_t rotr(std::uint32_t x, int n) { return x >> n | x << (32 - n); }

// A big-endian word, on any machine.
inline std::uint32_t load_be(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The names of the variants begin with sha256_rounds: the count of
// instructions (bench/count-instructions.sh) takes the hash's own count by it.

// One round, the eight words named by their places in it: d and h are the
// two that change (d becomes the next round's e, h its a), so that the
// next round takes the same words with the names moved on by one, and no
// word is copied.
inline void round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d, std::uint32_t e,
                  std::uint32_t f, std::uint32_t g, std::uint32_t& h, std::uint32_t kw) {
    const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + kw;
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

void sha256_rounds_portable(std::uint32_t* h, const unsigned char* p, std::size_t n) {
    for (; n > 0; --n, p += 64) {
        // The message schedule: the block's 16 words, then 48 more.
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = load_be(p + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int t = 0; t < 64; t += 8) {
            round(a, b, c, d, e, f, g, hh, k[t] + w[t]);
            round(hh, a, b, c, d, e, f, g, k[t + 1] + w[t + 1]);
            round(g, hh, a, b, c, d, e, f, k[t + 2] + w[t + 2]);
            round(f, g, hh, a, b, c, d, e, k[t + 3] + w[t + 3]);
            round(e, f, g, hh, a, b, c, d, k[t + 4] + w[t + 4]);
            round(d, e, f, g, hh, a, b, c, k[t + 5] + w[t + 5]);
            round(c, d, e, f, g, hh, a, b, k[t + 6] + w[t + 6]);
            round(b, c, d, e, f, g, hh, a, k[t + 7] + w[t + 7]);
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

#ifdef PCDCONV_X86_SHA
// Four rounds at a time, two by each SHA256RNDS2, on the state as its two
// halves ABEF and CDGH; the schedule's next four words from the sixteen
// before them (SHA256MSG1, the word seven back, SHA256MSG2).
__attribute__((target("sha,sse4.1"))) void sha256_rounds_x86(std::uint32_t* h, const unsigned char* p,
                                                              std::size_t n) {
    const __m128i be = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);  // each word's bytes reversed
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
    for (; n > 0; --n, p += 64) {
        const __m128i abef_was = abef, cdgh_was = cdgh;
        __m128i m[4];
        for (int j = 0; j < 4; ++j)
            m[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), be);
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            __m128i& w = m[i % 4];  // words 4i to 4i+3; before, 4i-16 to 4i-13
            if (i >= 4) {
                const __m128i& w12 = m[(i + 1) % 4];  // words 4i-12 on
                const __m128i& w8 = m[(i + 2) % 4];   // 4i-8 on
                const __m128i& w4 = m[(i + 3) % 4];   // 4i-4 on
                w = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w, w12), _mm_alignr_epi8(w4, w8, 4)), w4);
            }
            const __m128i wk = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(k + 4 * i)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
        }
        abef = _mm_add_epi32(abef, abef_was);
        cdgh = _mm_add_epi32(cdgh, cdgh_was);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

#ifdef PCDCONV_ARM_SHA2
// Four rounds at a time (SHA256H and SHA256H2 on the halves ABCD and EFGH);
// the schedule's next four words from the sixteen before them (SHA256SU0,
// SHA256SU1).
__attribute__((target("+crypto"))) void sha256_rounds_arm(std::uint32_t* h, const unsigned char* p, std::size_t n) {
    uint32x4_t abcd = vld1q_u32(h), efgh = vld1q_u32(h + 4);
    for (; n > 0; --n, p += 64) {
        const uint32x4_t abcd_was = abcd, efgh_was = efgh;
        uint32x4_t m[4];
        for (int j = 0; j < 4; ++j) m[j] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16 * j)));
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            uint32x4_t& w = m[i % 4];  // words 4i to 4i+3; before, 4i-16 to 4i-13
            if (i >= 4) w = vsha256su1q_u32(vsha256su0q_u32(w, m[(i + 1) % 4]), m[(i + 2) % 4], m[(i + 3) % 4]);
            const uint32x4_t wk = vaddq_u32(w, vld1q_u32(k + 4 * i));
            const uint32x4_t abcd_before = abcd;
            abcd = vsha256hq_u32(abcd, efgh, wk);
            efgh = vsha256h2q_u32(efgh, abcd_before, wk);
        }
        abcd = vaddq_u32(abcd, abcd_was);
        efgh = vaddq_u32(efgh, efgh_was);
    }
    vst1q_u32(h, abcd);
    vst1q_u32(h + 4, efgh);
}
#endif

using rounds_fn = void (*)(std::uint32_t*, const unsigned char*, std::size_t);

rounds_fn rounds_of(sha256_variant v) {
    switch (v) {
#ifdef PCDCONV_X86_SHA
    case sha256_variant::x86_sha: return sha256_rounds_x86;
#endif
#ifdef PCDCONV_ARM_SHA2
    case sha256_variant::arm_sha2: return sha256_rounds_arm;
#endif
    default: return sha256_rounds_portable;
    }
}

void choose(std::uint32_t* h, const unsigned char* p, std::size_t n);

// Chosen at the first block, not by a constructor that might run after
// another one that writes a file.
rounds_fn rounds = choose;

void choose(std::uint32_t* h, const unsigned char* p, std::size_t n) {
    use_sha256_variant(best_sha256_variant());
    rounds(h, p, n);
}

}  // namespace

void sha256_blocks(std::uint32_t h[8], const unsigned char* p, std::size_t n) {
    if (n > 0) rounds(h, p, n);
}

bool sha256_variant_available(sha256_variant v) {
    switch (v) {
    case sha256_variant::portable: return true;
    case sha256_variant::x86_sha:
#ifdef PCDCONV_X86_SHA
    {
        // From CPUID itself: clang's __builtin_cpu_supports knows no "sha".
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
    }
#else
        return false;
#endif
    case sha256_variant::arm_sha2:
#ifdef PCDCONV_ARM_SHA2
        return os::cpu_has_arm_sha2();
#else
        return false;
#endif
    }
    return false;
}

sha256_variant best_sha256_variant() {
    for (auto v : {sha256_variant::x86_sha, sha256_variant::arm_sha2})
        if (sha256_variant_available(v)) return v;
    return sha256_variant::portable;
}

void use_sha256_variant(sha256_variant v) { rounds = rounds_of(v); }
