#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "pflik/random.hpp"

namespace {

using pflik::UniformSource;

// The stream is the standard engine seeded with three copies of the seed,
// each draw its top 53 bits scaled by 2^-53.
TEST(UniformSource, IsMt19937_64SeededWithThreeCopies) {
    for (std::int32_t seed : {0, 1, -7, 2147483647, -2147483647 - 1}) {
        std::seed_seq seq{seed, seed, seed};
        std::mt19937_64 engine(seq);
        UniformSource source(seed);
        for (int i = 0; i < 1000; ++i) {
            const double expected = static_cast<double>(engine() >> 11) / 9007199254740992.0;
            ASSERT_EQ(source.draw_uniform(), expected) << "seed " << seed << ", draw " << i;
        }
    }
}

// Pins the first draws of seed 1, cross-checked against an independent
// implementation of the generator and its seeding.
TEST(UniformSource, GoldenDrawsOfSeedOne) {
    UniformSource source(1);
    const double golden[4] = {0x1.4ed5b7197e7a3p-1, 0x1.58e9e852cc02p-4, 0x1.7dd2a9de93b6ap-2,
                              0x1.b727ce5cdb602p-1};
    for (double g : golden) EXPECT_EQ(source.draw_uniform(), g);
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
