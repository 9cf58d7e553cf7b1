// The keys of a group of particles at once against hilbert_index one
// particle at a time: the transform, the spread of one-word keys, the
// keys of one bit per coordinate.
#include "order/group_keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "order/curve.hpp"

namespace {

using pflik::detail::BitSpread;
using pflik::detail::bit_keys;
using pflik::detail::hilbert_bits;
using pflik::detail::hilbert_index;
using pflik::detail::hilbert_words;
using pflik::detail::kKeyGroup;
using pflik::detail::transform_group;

constexpr std::size_t G = kKeyGroup;

// The cells of a group, d coordinates of b bits, coordinate by coordinate:
// random, with the extreme cells 0 and 2^b - 1 and repeats among them.
std::vector<std::uint16_t> group_cells(std::mt19937_64& rng, std::size_t d, unsigned b) {
    const std::uint32_t top = (std::uint32_t{1} << b) - 1;
    std::vector<std::uint16_t> cells(d * G);
    for (auto& c : cells) {
        const std::uint64_t u = rng() % 8;
        c = static_cast<std::uint16_t>(u == 0 ? 0 : u == 1 ? top : rng() & top);
    }
    return cells;
}

// Particle p's cells of the group, as hilbert_index takes them.
std::vector<std::uint32_t> particle(const std::vector<std::uint16_t>& cells, std::size_t d,
                                    std::size_t p) {
    std::vector<std::uint32_t> x(d);
    for (std::size_t i = 0; i < d; ++i) x[i] = cells[i * G + p];
    return x;
}

// transform_group leaves every particle's cells as hilbert_index leaves
// them (its transposed form), for every bit count up to 16 that the
// curve gives d coordinates, from one coordinate to more than 64.
TEST(GroupKeys, TransformOfTheGroupIsThatOfEachParticle) {
    std::mt19937_64 rng(7);
    for (std::size_t d : {1u, 2u, 3u, 4u, 5u, 8u, 16u, 31u, 64u, 70u}) {
        for (unsigned b = 1; b <= 16 && b <= hilbert_bits(d); ++b) {
            for (int trial = 0; trial < 4; ++trial) {
                const std::vector<std::uint16_t> cells = group_cells(rng, d, b);
                std::vector<std::uint16_t> X = cells;
                transform_group(X.data(), d, b);
                for (std::size_t p = 0; p < G; ++p) {
                    std::vector<std::uint32_t> x = particle(cells, d, p);
                    std::vector<std::uint64_t> words(hilbert_words(d));
                    hilbert_index(x.data(), d, b, words.data());
                    for (std::size_t i = 0; i < d; ++i)
                        ASSERT_EQ(X[i * G + p], x[i])
                            << "d " << d << ", b " << b << ", particle " << p << ", coordinate " << i;
                }
            }
        }
    }
}

// The one-word keys of transformed cells are hilbert_index's, with all
// the bits of the curve and with fewer (the chunked tables of 8 bits and
// one chunk); a short group writes only its own keys.
TEST(GroupKeys, SpreadKeysAreTheIndex) {
    std::mt19937_64 rng(9);
    for (std::size_t d = 2; d <= 64; ++d) {
        const unsigned most = hilbert_bits(d) < 16 ? hilbert_bits(d) : 16;
        for (unsigned b : {1u, most / 2 > 0 ? most / 2 : 1u, most}) {
            std::vector<std::uint64_t> table(BitSpread::words(d, b));
            const BitSpread spread(d, b, table.data());
            const std::vector<std::uint16_t> cells = group_cells(rng, d, b);
            std::vector<std::uint16_t> X = cells;
            transform_group(X.data(), d, b);
            for (std::size_t g : {G, std::size_t{5}}) {
                std::vector<std::uint64_t> keys(G, 0xA5A5A5A5u);
                spread.keys(X.data(), g, keys.data());
                for (std::size_t p = 0; p < G; ++p) {
                    std::vector<std::uint32_t> x = particle(cells, d, p);
                    std::uint64_t want = 0xA5A5A5A5u;
                    if (p < g) hilbert_index(x.data(), d, b, &want);
                    ASSERT_EQ(keys[p], want) << "d " << d << ", b " << b << ", g " << g << ", particle " << p;
                }
            }
        }
    }
}

// With one bit per coordinate the keys of several words are
// hilbert_index's, the top word first.
TEST(GroupKeys, OneBitKeysOfSeveralWordsAreTheIndex) {
    std::mt19937_64 rng(13);
    for (std::size_t d : {2u, 33u, 64u, 65u, 100u, 128u, 129u, 200u}) {
        const std::size_t W = hilbert_words(d);
        const std::vector<std::uint16_t> cells = group_cells(rng, d, 1);
        std::vector<std::uint16_t> X = cells;
        transform_group(X.data(), d, 1);
        std::vector<std::uint64_t> keys(G * W);
        bit_keys(X.data(), d, G, keys.data());
        for (std::size_t p = 0; p < G; ++p) {
            std::vector<std::uint32_t> x = particle(cells, d, p);
            std::vector<std::uint64_t> want(W);
            hilbert_index(x.data(), d, 1, want.data());
            for (std::size_t w = 0; w < W; ++w)
                ASSERT_EQ(keys[p * W + w], want[w]) << "d " << d << ", particle " << p << ", word " << w;
        }
    }
}

}  // namespace
