#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "pflik/random.hpp"
#include "random/mt_block.hpp"
#include "random/uniform_block.hpp"

namespace {

using pflik::UniformSource;

// Seeds for the comparisons with the standard library's seeding: the ends
// and the middle of the int32 range, small values, and a spread of others.
std::vector<std::int32_t> seeds_to_compare() {
    std::vector<std::int32_t> seeds = {INT32_MIN, INT32_MIN + 1, -65536, -7, -2, -1, 0, 1,
                                       2,         3,             42,     65535, INT32_MAX - 1,
                                       INT32_MAX};
    std::uint32_t x = 0x9e3779b9u;
    for (int i = 0; i < 50; ++i) {
        x = x * 1664525u + 1013904223u;
        seeds.push_back(static_cast<std::int32_t>(x));
    }
    return seeds;
}

// The words std::seed_seq{s, s, s}.generate writes to a range of n values.
std::vector<std::uint32_t> standard_words(std::int32_t s, std::size_t n) {
    std::vector<std::uint32_t> w(n);
    std::seed_seq seq{s, s, s};
    seq.generate(w.begin(), w.end());
    return w;
}

// The 624 words of a std::mt19937_64 (and std::mt19937) seeding, into a
// plain array, as the standard's seed sequence writes them.
TEST(TripleSeed, WordsOfTheEnginesSeedingAreThoseOfSeedSeq) {
    for (std::int32_t s : seeds_to_compare()) {
        const std::vector<std::uint32_t> expected = standard_words(s, 624);
        std::uint32_t words[624];
        pflik::detail::triple_seed_words(static_cast<std::uint32_t>(s), words);
        std::uint32_t through_generate[624];
        pflik::detail::TripleSeed(s).generate(through_generate, through_generate + 624);
        for (std::size_t i = 0; i < 624; ++i) {
            ASSERT_EQ(words[i], expected[i]) << "seed " << s << ", word " << i;
            ASSERT_EQ(through_generate[i], expected[i]) << "seed " << s << ", word " << i;
        }
    }
}

// Every other length, whose t, p, q and m differ (t steps at 7, 39, 68 and
// 623; m exceeds n below 4), and a range of 64-bit values, which receive
// the 32-bit values unchanged.
TEST(TripleSeed, GenerateGivesSeedSeqsValuesForEveryLength) {
    const std::size_t lengths[] = {0,  1,  2,  3,  4,   5,   6,   7,   8,   38,  39,
                                   40, 67, 68, 69, 312, 622, 623, 624, 625, 1000};
    for (std::int32_t s : {INT32_MIN, -1, 0, 1, 1234567, INT32_MAX}) {
        for (std::size_t n : lengths) {
            const std::vector<std::uint32_t> expected = standard_words(s, n);
            std::vector<std::uint32_t> got(n, 0u);
            pflik::detail::TripleSeed(s).generate(got.begin(), got.end());
            EXPECT_EQ(got, expected) << "seed " << s << ", n " << n;
            std::vector<std::uint64_t> wide(n, ~0ull);
            pflik::detail::TripleSeed(s).generate(wide.begin(), wide.end());
            EXPECT_EQ(std::vector<std::uint32_t>(wide.begin(), wide.end()), expected)
                << "seed " << s << ", n " << n;
            for (std::uint64_t v : wide) ASSERT_LT(v, 1ull << 32) << "seed " << s << ", n " << n;
        }
    }
    std::vector<std::uint32_t> values;
    pflik::detail::TripleSeed(-5).param(std::back_inserter(values));
    EXPECT_EQ(values, (std::vector<std::uint32_t>{0xfffffffbu, 0xfffffffbu, 0xfffffffbu}));
    EXPECT_EQ(pflik::detail::TripleSeed(-5).size(), 3u);
}

// UniformSource and the block generator (with the portable block renewal
// of random/mt_block.hpp) against std::mt19937_64 seeded by
// std::seed_seq{s, s, s}: 3000 draws each, past nine renewals of the
// state, so that any word of the seeded state that differs shows.
TEST(TripleSeed, StreamsMatchTheStandardEngineSeededBySeedSeq) {
    constexpr int kDraws = 3000;
    for (std::int32_t s : seeds_to_compare()) {
        std::seed_seq seq{s, s, s};
        std::mt19937_64 engine(seq);
        UniformSource source(s);
        pflik::detail::UniformBlock block(s, &pflik::detail::mt_block::regenerate);
        std::vector<double> from_block(kDraws);
        block.fill(from_block.data(), kDraws);
        for (int i = 0; i < kDraws; ++i) {
            const double expected = static_cast<double>(engine() >> 11) * 0x1p-53;
            ASSERT_EQ(source.draw_uniform(), expected) << "seed " << s << ", draw " << i + 1;
            ASSERT_EQ(from_block[static_cast<std::size_t>(i)], expected)
                << "seed " << s << ", draw " << i + 1;
        }
    }
}

// The 32-bit engine takes the same 624 words: seeded through TripleSeed it
// is the engine seeded through std::seed_seq, state and all.
TEST(TripleSeed, SeedsTheThirtyTwoBitEngineAsSeedSeqDoes) {
    for (std::int32_t s : seeds_to_compare()) {
        std::seed_seq seq{s, s, s};
        pflik::detail::TripleSeed triple(s);
        std::mt19937 expected(seq);
        std::mt19937 got(triple);
        EXPECT_TRUE(got == expected) << "seed " << s;
        std::mt19937_64 expected64(seq);
        std::mt19937_64 got64;
        got64.seed(triple);
        EXPECT_TRUE(got64 == expected64) << "seed " << s;
    }
}

// Draws 1, 2, 3, 4, 312, 313 and 1000 (1-based) of several seeds, pinned:
// the first four, the last of the generator's first 312-word block, the
// first of the second, and one well inside a later block. Made with
// std::mt19937_64 seeded by std::seed_seq{s, s, s}, each draw
// (x >> 11) * 2^-53, printed with %a (g++ 12, libstdc++), and confirmed
// value for value by the independent Python generator of
// tests/reference/pflik_ref.py (UniformSource(s).draw()).
TEST(UniformSource, GoldenDrawsOfSeveralSeeds) {
    constexpr int kPinned = 7;
    struct Golden {
        std::int32_t seed;
        double draw[kPinned];
    };
    const int positions[kPinned] = {1, 2, 3, 4, 312, 313, 1000};
    const Golden golden[] = {
        {0, {0x1.0510ca86c2317p-1, 0x1.d44394d90dc4ap-2, 0x1.e370243f7a532p-1, 0x1.4c8aa12412f1ep-1,
             0x1.fa2c1d31f012p-2, 0x1.26388ffebf958p-3, 0x1.108bebcff8b14p-3}},
        {1, {0x1.4ed5b7197e7a3p-1, 0x1.58e9e852cc02p-4, 0x1.7dd2a9de93b6ap-2, 0x1.b727ce5cdb602p-1,
             0x1.ae011f7d7b6ep-6, 0x1.768a1a9ca8063p-1, 0x1.fc887f457db57p-1}},
        {-1, {0x1.852aa611ed404p-3, 0x1.f59646e65497ap-1, 0x1.45e6fe8073c93p-1, 0x1.bd9c8bc088a78p-2,
              0x1.15c80d87418p-2, 0x1.eee07ac221a84p-1, 0x1.fdec822fd8d3p-3}},
        {-7, {0x1.540f2850cee16p-2, 0x1.6f50a60971308p-2, 0x1.2c30769dca29ep-1, 0x1.45c70a57d3e18p-3,
              0x1.ac3462064e8d2p-2, 0x1.23b1b27c629fcp-3, 0x1.66f1d568f59cp-1}},
        {42, {0x1.676a40905f498p-2, 0x1.f3f64d488d974p-3, 0x1.125099d894caap-2, 0x1.72d85bb1c91f4p-2,
              0x1.de2bdbadd4158p-1, 0x1.702a04373f58p-1, 0x1.9c732ecbccaa6p-2}},
        {2147483647, {0x1.e8970e7aafa3cp-1, 0x1.678eeb78d097p-5, 0x1.c59ec3ca21396p-1,
                      0x1.401980476c71cp-2, 0x1.c8fa186d543e6p-2, 0x1.e1c4644030fb1p-1,
                      0x1.4a7cd3359d46ap-2}},
        {-2147483647 - 1, {0x1.af225d3756d8ap-2, 0x1.82bb573ed80f9p-1, 0x1.62c7cc1df3976p-1,
                           0x1.e865fa7e86977p-1, 0x1.4771ba49b4f76p-2, 0x1.18c91fd9a6094p-2,
                           0x1.70b31fdc01ee8p-3}},
    };
    for (const Golden& g : golden) {
        UniformSource source(g.seed);
        int k = 0;
        for (int i = 1; i <= 1000 && k < kPinned; ++i) {
            const double u = source.draw_uniform();
            if (i != positions[k]) continue;
            EXPECT_EQ(u, g.draw[k]) << "seed " << g.seed << ", draw " << i;
            ++k;
        }
        EXPECT_EQ(k, kPinned) << "seed " << g.seed;
    }
}

TEST(UniformSource, ReseedingRestartsTheStream) {
    UniformSource source(5);
    const double first = source.draw_uniform();
    source.draw_uniform();
    source.seed_uniform(5);
    EXPECT_EQ(source.draw_uniform(), first);
    source.seed_uniform(6);
    EXPECT_NE(source.draw_uniform(), first);
}

TEST(UniformSource, DrawsLieInTheHalfOpenUnitInterval) {
    UniformSource source(123);
    for (int i = 0; i < 100000; ++i) {
        const double u = source.draw_uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

}  // namespace
