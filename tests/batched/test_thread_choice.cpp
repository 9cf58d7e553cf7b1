// The thread count of threads = 0: the work estimate of a period and each
// bound of the choice (the serial floor, the cores, the chunks, the work
// per thread).
#include <gtest/gtest.h>

#include "batched/thread_choice.hpp"

namespace {

pflik::Counts counts_of(int n_states, int n_quad, int n_obs, int n_particles) {
    pflik::Counts k;
    k.n_states = n_states;
    k.n_quad = n_quad;
    k.n_vars = n_states + n_quad;
    k.n_obs = n_obs;
    k.n_particles = n_particles;
    k.n_periods = 1000;
    return k;
}

}  // namespace

TEST(ThreadChoice, PeriodWorkCountsEveryMultiplyAddOfTheShape) {
    // 2 states, 1 quadratic term, 1 observation: 2*4 + 3*1*5 + 1*3 = 26
    // multiply-adds a particle.
    EXPECT_DOUBLE_EQ(pflik::detail::period_work_ns(counts_of(2, 1, 1, 1000)),
                     1000 * (30.0 + 20.0 + 26.0 / 12.5));
    // 6 states, 10 terms, 4 observations: 72 + 16*10*18 + 64 = 3016.
    EXPECT_DOUBLE_EQ(pflik::detail::period_work_ns(counts_of(6, 10, 4, 20000)),
                     20000 * (30.0 + 60.0 + 3016.0 / 12.5));
    EXPECT_EQ(pflik::detail::period_work_ns(counts_of(6, 10, 4, 0)), 0.0);
    // The largest counts stay finite.
    const double big = pflik::detail::period_work_ns(
        counts_of(2147483647 / 2, 2147483647 / 2, 2147483647, 2147483647));
    EXPECT_TRUE(big > 1e30 && big < 1e300) << big;
}

TEST(ThreadChoice, EachBoundHoldsWhereItIsTheSmallest) {
    using pflik::detail::automatic_threads;
    struct Case {
        const char* what;
        int n_states, n_quad, n_particles;
        std::size_t chunks;
        int cores, want;
    } const cases[] = {
        // 200 particles of 2 states: 10 microseconds a period.
        {"below the serial floor", 2, 0, 200, 4, 15, 1},
        {"no particles", 2, 0, 0, 1, 15, 1},
        // 400 particles: 20 microseconds, a thread per 2.
        {"work per thread", 2, 0, 400, 13, 15, 10},
        {"chunks", 6, 10, 1000, 16, 64, 16},
        {"cores", 6, 10, 20000, 313, 15, 15},
        {"one core", 6, 10, 20000, 313, 1, 1},
        {"one chunk", 6, 10, 20000, 1, 15, 1},
    };
    for (const Case& c : cases) {
        const pflik::Counts k = counts_of(c.n_states, c.n_quad, 0, c.n_particles);
        EXPECT_EQ(automatic_threads(k, c.chunks, c.cores), c.want) << c.what;
    }
}

TEST(ThreadChoice, AShortCallRunsOnOneThread) {
    // 20,000 particles of dsge's shape: 6.6 ms a period, so three periods
    // and the initial cloud pass the floor of a whole call and two do not.
    pflik::Counts k = counts_of(6, 10, 4, 20000);
    const double period = pflik::detail::period_work_ns(k);
    ASSERT_LT(3 * period, pflik::detail::kParallelCallNs);
    ASSERT_GE(4 * period, pflik::detail::kParallelCallNs);
    for (int periods : {0, 1, 2, 3, 100}) {
        k.n_periods = periods;
        EXPECT_EQ(pflik::detail::automatic_threads(k, 313, 15), periods >= 3 ? 15 : 1)
            << periods << " periods";
    }
}
