#include "file_sum.h"

std::string file_sum::hex() const {
    // The last block, or two: the bytes held, a 1 bit, zeros, and the
    // message's length in bits as a big-endian 64-bit number.
    unsigned char last[128] = {};
    std::memcpy(last, part_, held_);
    last[held_] = 0x80;
    const std::size_t blocks = held_ < 56 ? 1 : 2;
    const std::uint64_t bits = count_ * 8;
    for (int i = 0; i < 8; ++i) last[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    std::uint32_t h[8];
    std::memcpy(h, h_, sizeof h);
    sha256_blocks(h, last, blocks);
    // The words big-endian, each byte as two digits.
    static constexpr char digit[] = "0123456789abcdef";
    std::string s(hex_digits, '0');
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned byte = (h[i / 4] >> (24 - 8 * (i % 4))) & 0xff;
        s[2 * i] = digit[byte >> 4];
        s[2 * i + 1] = digit[byte & 15];
    }
    return s;
}
