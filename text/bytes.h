// Bytes: a decimal digit, and a copy of a few, as lines and fields are
// copied, in a few moves instead of a call.
#pragma once

#include <cstddef>
#include <cstring>

/// Whether c is one of the ASCII digits 0 to 9.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Copies n bytes from p to out, 16 at a time and the last 16 overlapping,
/// never touching a byte outside either range; returns the end of the copy.
inline char* copy_bytes(char* out, const char* p, std::size_t n) {
    if (n >= 16) {
        for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(out + i, p + i, 16);
        std::memcpy(out + n - 16, p + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, p, 8);
        std::memcpy(out + n - 8, p + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, p, 4);
        std::memcpy(out + n - 4, p + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
    }
    return out + n;
}
