// The SHA-256 digest of a file's bytes, taken once as they are written, so
// that a later run can tell a file whole from one of the same size whose
// data never reached the disk (zero-filled, or another file's blocks), and
// so that the same digest can be given to those who load the files. Only
// the owner's own records are trusted: the digest proves what the runner's
// run wrote, not who wrote a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sha256.h"

class file_sum {
public:
    /// The length of hex().
    static constexpr std::size_t hex_digits = 64;

    /// Adds n bytes that follow those added before.
    void add(const char* p, std::size_t n) {
        count_ += n;
        auto* b = reinterpret_cast<const unsigned char*>(p);
        if (held_) {  // a block begun by the bytes before
            const std::size_t k = n < 64 - held_ ? n : 64 - held_;
            std::memcpy(part_ + held_, b, k);
            held_ += k;
            b += k;
            n -= k;
            if (held_ < 64) return;
            sha256_blocks(h_, part_, 1);
            held_ = 0;
        }
        sha256_blocks(h_, b, n / 64);
        b += n / 64 * 64;
        n %= 64;
        if (n) std::memcpy(part_, b, n);
        held_ = n;
    }

    /// The digest of the bytes added so far, as 64 lowercase hexadecimal digits.
    std::string hex() const;

    /// How many bytes were added.
    std::uint64_t size() const { return count_; }

private:
    std::uint32_t h_[8] = {sha256_start[0], sha256_start[1], sha256_start[2], sha256_start[3],
                           sha256_start[4], sha256_start[5], sha256_start[6], sha256_start[7]};
    std::uint64_t count_ = 0;
    std::size_t held_ = 0;  // the bytes of a block begun, in part_
    unsigned char part_[64] = {};
};
