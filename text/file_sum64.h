// The 64-bit checksum that records of a replace of version 1 give each new
// file: a later run tells by it a file whole from one of the same size whose
// data never reached the disk (zero-filled, or another file's blocks). Not a
// defence against anyone who means harm: only the owner's own records are
// trusted.
//
// The bytes as 8-byte little-endian words, the last one padded with zeros;
// word j goes to lane j % 4, each lane h = (h ^ w) * K, h ^= h >> 29; the
// lanes are then folded in order the same way, and the byte count last,
// h = (h ^ n) * K, h ^= h >> 32. Four lanes keep the multiplications apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class file_sum64 {
public:
    /// Adds n bytes that follow those added before.
    void add(const char* p, std::size_t n) {
        count_ += n;
        if (held_) {  // a word begun by the bytes before
            const std::size_t k = n < 8 - held_ ? n : 8 - held_;
            std::memcpy(part_ + held_, p, k);
            held_ += k;
            p += k;
            n -= k;
            if (held_ < 8) return;
            word(load(part_));
            held_ = 0;
        }
        for (; n >= 8 && lane_ != 0; p += 8, n -= 8) word(load(p));
        while (n >= 32) {
            for (int i = 0; i < 4; ++i) h_[i] = mix(h_[i] ^ load(p + 8 * i));
            p += 32;
            n -= 32;
        }
        for (; n >= 8; p += 8, n -= 8) word(load(p));
        std::memcpy(part_, p, n);
        held_ = n;
    }

    /// The checksum of the bytes added so far.
    std::uint64_t value() const {
        file_sum64 s = *this;
        if (s.held_) {
            std::memset(s.part_ + s.held_, 0, 8 - s.held_);
            s.word(load(s.part_));
        }
        std::uint64_t r = s.h_[0];
        for (int i = 1; i < 4; ++i) r = mix(r ^ s.h_[i]);
        r = (r ^ count_) * k;
        return r ^ (r >> 32);
    }

    /// How many bytes were added.
    std::uint64_t size() const { return count_; }

private:
    static constexpr std::uint64_t k = 0x9E3779B97F4A7C15u;
    static std::uint64_t mix(std::uint64_t h) {
        h *= k;
        return h ^ (h >> 29);
    }
    static std::uint64_t load(const char* p) {
        unsigned char b[8];
        std::memcpy(b, p, 8);
        std::uint64_t w = 0;
        for (int i = 7; i >= 0; --i) w = (w << 8) | b[i];  // little-endian on any machine
        return w;
    }
    void word(std::uint64_t w) {
        h_[lane_] = mix(h_[lane_] ^ w);
        lane_ = (lane_ + 1) & 3;
    }

    std::uint64_t h_[4] = {0x243F6A8885A308D3u, 0x243F6A8885A308D4u, 0x243F6A8885A308D5u, 0x243F6A8885A308D6u};
    std::uint64_t count_ = 0;
    unsigned lane_ = 0;
    std::size_t held_ = 0;
    char part_[8] = {};
};
