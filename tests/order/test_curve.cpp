// The Hilbert curve's index: a walk through every cell by neighbours, its
// bits and words.
#include "order/curve.hpp"
#include "order/clouds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

using pflik::detail::hilbert_bits;
using pflik::detail::hilbert_index;
using pflik::detail::hilbert_words;
using pflik::test::index_of;

// Every cell of the d-dimensional grid of b bits per side, visited in the
// order of its index: each index from 0 to 2^(d b) - 1 is taken once, and
// consecutive cells are neighbours (one coordinate differs by one), which
// is what makes the curve a Hilbert curve.
TEST(HilbertIndex, VisitsEveryCellOnceAndStepsToANeighbour) {
    struct Grid {
        std::size_t d;
        unsigned b;
    };
    for (const Grid g : {Grid{2, 1}, Grid{2, 2}, Grid{2, 3}, Grid{2, 5}, Grid{3, 1}, Grid{3, 2},
                         Grid{3, 3}, Grid{4, 2}, Grid{5, 2}}) {
        const std::size_t side = std::size_t{1} << g.b;
        std::size_t cells = 1;
        for (std::size_t i = 0; i < g.d; ++i) cells *= side;
        std::vector<std::vector<std::uint32_t>> at(cells);
        for (std::size_t c = 0; c < cells; ++c) {
            std::vector<std::uint32_t> x(g.d);
            std::size_t rest = c;
            for (std::size_t i = 0; i < g.d; ++i, rest /= side) x[i] = static_cast<std::uint32_t>(rest % side);
            const std::uint64_t h = index_of(x, g.b);
            ASSERT_LT(h, cells) << "d " << g.d << ", b " << g.b;
            ASSERT_TRUE(at[h].empty()) << "index " << h << " taken twice, d " << g.d << ", b " << g.b;
            at[h] = x;
        }
        for (std::size_t h = 0; h + 1 < cells; ++h) {
            int distance = 0;
            for (std::size_t i = 0; i < g.d; ++i)
                distance += std::abs(static_cast<int>(at[h][i]) - static_cast<int>(at[h + 1][i]));
            ASSERT_EQ(distance, 1) << "indices " << h << " and " << h + 1 << ", d " << g.d
                                   << ", b " << g.b;
        }
    }
}

// The bits per coordinate fill at most 64 bits, at least one per
// coordinate, and the words hold all of them.
TEST(HilbertIndex, BitsAndWordsFollowTheCoordinates) {
    struct Row {
        std::size_t d;
        unsigned b;
        std::size_t words;
    };
    for (const Row r : {Row{2, 32, 1}, Row{3, 21, 1}, Row{16, 4, 1}, Row{33, 1, 1}, Row{64, 1, 1},
                        Row{65, 1, 2}, Row{128, 1, 2}, Row{129, 1, 3}}) {
        EXPECT_EQ(hilbert_bits(r.d), r.b) << r.d;
        EXPECT_EQ(hilbert_words(r.d), r.words) << r.d;
    }
}

// Beyond 64 coordinates the index spans several words: with one bit per
// coordinate, the top coordinate's bit alone decides the first word's top
// bit, and the same cells give the same multi-word index as their first
// 64 bits in one word would if the rest are zero.
TEST(HilbertIndex, ManyCoordinatesSpanSeveralWords) {
    const std::size_t d = 70;
    std::vector<std::uint32_t> zero(d, 0);
    std::uint64_t w[2];
    hilbert_index(zero.data(), d, 1, w);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0u);
    // With b = 1 the index bits are the Gray code prefix xors of the
    // cells, coordinate 0 the most significant of the d bits.
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<std::uint32_t> x(d);
        for (auto& v : x) v = static_cast<std::uint32_t>(rng() & 1);
        std::vector<std::uint32_t> copy = x;
        hilbert_index(copy.data(), d, 1, w);
        std::uint64_t want[2] = {0, 0};
        std::uint32_t prefix = 0;
        for (std::size_t i = 0; i < d; ++i) {
            prefix ^= x[i];
            const std::size_t e = d - 1 - i;
            want[1 - e / 64] |= static_cast<std::uint64_t>(prefix) << (e % 64);
        }
        EXPECT_EQ(w[0], want[0]);
        EXPECT_EQ(w[1], want[1]);
    }
}

}  // namespace
