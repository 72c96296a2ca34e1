// The SHA-256 digest that each output gets as it is written (file_sum), in
// every variant this build and this processor offer: FIPS 180-4's examples
// and lengths where the padding fills one block or takes another, the same
// digest however the bytes are cut into add() calls, and each variant with
// the portable one's digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "text/file_sum.h"
#include "text/sha256.h"

namespace {

const char* variant_name(sha256_variant v) {
    switch (v) {
    case sha256_variant::portable: return "portable";
    case sha256_variant::x86_sha: return "x86_sha";
    case sha256_variant::arm_sha2: return "arm_sha2";
    }
    return "?";
}

/// Calls f(v) with each available variant v in use, then goes back to the best.
template <class F>
void for_each_sha256_variant(F f) {
    std::string ran;
    for (auto v : {sha256_variant::portable, sha256_variant::x86_sha, sha256_variant::arm_sha2}) {
        if (!sha256_variant_available(v)) continue;
        use_sha256_variant(v);
        SCOPED_TRACE(variant_name(v));
        f(v);
        ran += std::string(" ") + variant_name(v);
    }
    use_sha256_variant(best_sha256_variant());
    std::printf("variants run:%s\n", ran.c_str());
}

std::string digest(std::string_view bytes) {
    file_sum s;
    s.add(bytes.data(), bytes.size());
    return s.hex();
}

// Bytes of every value, in no simple order.
std::string message(std::size_t n, std::uint32_t seed = 1) {
    std::string m(n, '\0');
    for (auto& c : m) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 23);
    }
    return m;
}

TEST(Sha256, KnownDigestsTable) {
    struct {
        const char* name;
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two_blocks_448_bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million_a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Runs of 'a' (sha256sum's digests): the padding and the length fit
        // in the last block up to 55 bytes, and take one more from 56 on.
        {"a_55", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"a_56", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"a_63", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"a_64", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"a_65", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {"a_119", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"a_120", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {"a_128", std::string(128, 'a'), "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
    };
    for_each_sha256_variant([&](sha256_variant) {
        for (const auto& c : cases) {
            EXPECT_EQ(digest(c.bytes), c.digest) << c.name;
            EXPECT_EQ(std::string(c.digest).size(), file_sum::hex_digits);
        }
    });
}

// Every cut of each message of 0 to 130 bytes into two and into three
// add() calls, a digest asked for between them: the digest of the whole.
TEST(Sha256, SameDigestHoweverTheBytesAreCut) {
    const std::string all = message(130);
    for (std::size_t n = 0; n <= all.size(); ++n) {
        const std::string_view m(all.data(), n);
        const std::string whole = digest(m);
        std::size_t wrong = 0;
        std::string first_wrong;
        for (std::size_t i = 0; i <= n; ++i) {
            file_sum two;
            two.add(m.data(), i);
            (void)two.hex();
            two.add(m.data() + i, n - i);
            if (two.hex() != whole && wrong++ == 0) first_wrong = "at " + std::to_string(i);
            EXPECT_EQ(two.size(), n);
            for (std::size_t j = i; j <= n; ++j) {
                file_sum three;
                three.add(m.data(), i);
                three.add(m.data() + i, j - i);
                three.add(m.data() + j, n - j);
                if (three.hex() != whole && wrong++ == 0)
                    first_wrong = "at " + std::to_string(i) + " and " + std::to_string(j);
            }
        }
        EXPECT_EQ(wrong, 0u) << n << " bytes: " << wrong << " cuts give another digest, the first cut " << first_wrong;
    }
}

// Each variant gives the portable variant's digests: of every length up to
// five blocks, and of longer messages given in writes of a writer's sizes.
TEST(Sha256, EachVariantGivesThePortableDigest) {
    const std::string all = message(300000, 7);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 320; ++n) lengths.push_back(n);
    for (std::size_t n : {4095, 4096, 65536, 262143, 262144, 300000}) lengths.push_back(n);
    std::vector<std::string> portable;
    use_sha256_variant(sha256_variant::portable);
    for (std::size_t n : lengths) portable.push_back(digest({all.data(), n}));
    for_each_sha256_variant([&](sha256_variant) {
        for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(digest({all.data(), lengths[i]}), portable[i]) << lengths[i];
        // In writes of 4096 and 1000 bytes: many blocks at once, and blocks begun.
        for (std::size_t piece : {4096, 1000}) {
            file_sum s;
            for (std::size_t at = 0; at < all.size(); at += piece) s.add(all.data() + at, std::min(piece, all.size() - at));
            EXPECT_EQ(s.hex(), portable.back()) << "in writes of " << piece;
        }
    });
}

}  // namespace
