// SHA-256 (FIPS 180-4): the compression of whole 64-byte blocks into the
// hash's state, which file_sum runs over each output's bytes as they are
// written. One portable variant, and one for each processor's SHA-256
// instructions where the build and the processor have them, all with the
// same result; the variant is chosen once, at the first block.
#pragma once

#include <cstddef>
#include <cstdint>

// The x86 SHA extensions (with SSE4.1's blend) and the ARMv8 SHA-2
// instructions, each compiled in as a target attribute of its one function
// and run only where the processor has them. A build with no vector code
// at all (PCDCONV_NO_SIMD) hashes with the portable variant alone.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(PCDCONV_NO_SIMD)
#define PCDCONV_X86_SHA 1
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__aarch64__) && !defined(PCDCONV_NO_SIMD)
#define PCDCONV_ARM_SHA2 1
#endif

/// The state of the hash before the first block: FIPS 180-4's H(0).
inline constexpr std::uint32_t sha256_start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

/// Adds n whole blocks of 64 bytes at p to the state h.
void sha256_blocks(std::uint32_t h[8], const unsigned char* p, std::size_t n);

/// The ways of hashing, all with the same result: portable is plain C++;
/// x86_sha uses the x86 SHA extensions, arm_sha2 the ARMv8 SHA-2 instructions.
enum class sha256_variant { portable, x86_sha, arm_sha2 };

/// Whether this build and this processor can hash with v.
bool sha256_variant_available(sha256_variant v);

/// The fastest available variant, which the hash uses unless told otherwise.
sha256_variant best_sha256_variant();

/// Makes every later block use v (for tests); v must be available.
void use_sha256_variant(sha256_variant v);
