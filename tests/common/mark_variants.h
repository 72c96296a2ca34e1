// Checks run once with each way of marking text that this build and this
// processor have, so that every variant of the split's fast path is held
// to the byte-by-byte split.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "records/csv_marks.h"

inline const char* variant_name(mark_variant v) {
    switch (v) {
    case mark_variant::portable: return "portable";
    case mark_variant::sse2: return "sse2";
    case mark_variant::avx2: return "avx2";
    }
    return "?";
}

/// Calls f(v) with each available variant v in use, then goes back to the best.
template <class F>
void for_each_mark_variant(F f) {
    for (auto v : {mark_variant::portable, mark_variant::sse2, mark_variant::avx2}) {
        if (!mark_variant_available(v)) continue;
        use_mark_variant(v);
        SCOPED_TRACE(variant_name(v));
        f(v);
    }
    use_mark_variant(best_mark_variant());
}

/// Lines made of the bytes that matter to a split: mostly well-formed quoted
/// fields, sometimes any bytes at all.
class line_maker {
public:
    explicit line_maker(std::uint64_t seed) : seed_(seed) {}

    unsigned next() {
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        return unsigned(seed_ >> 33);
    }

    std::string line(std::size_t len) {
        static const char alphabet[] = {'"', ',', 'a', '\x95', '\x5c', '\t', '\r', '\0', '\n', '\x1f', ' ', '\x1a'};
        std::string line;
        bool wild = next() % 4 == 0;
        while (line.size() < len) {
            if (wild) {
                line += alphabet[next() % sizeof alphabet];
            } else {
                bool q = next() % 2;
                if (q) line += '"';
                for (unsigned k = next() % 12; k > 0; --k) line += "ab\x95\x5c"[next() % 4];
                if (q) line += '"';
                line += ',';
            }
        }
        line.resize(len);
        if (!wild && len && next() % 2) line.back() = '\n';
        return line;
    }

private:
    std::uint64_t seed_;
};
