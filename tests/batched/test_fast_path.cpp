// The batched paths against the plain scalar filter: every loglik bit on
// every vector path this CPU runs and several thread counts, over random
// models of many shapes, with and without non-finite values; and the
// pieces the batched paths replace (the uniform stream, the normal
// quantile) against their scalar counterparts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "batched/dispatch.hpp"
#include "random/uniform_block.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/random.hpp"
#include "common/model_builder.hpp"

namespace {

using pflik::FilterOptions;
using pflik::test::bits;
using pflik::test::OwnedModel;
using Path = FilterOptions::Path;

const Path kBatchedPaths[] = {Path::baseline, Path::avx2, Path::avx512};
const int kThreads[] = {1, 2, 3, 7};

std::vector<double> run(const OwnedModel& m, Path path, int threads) {
    std::vector<double> loglik(static_cast<std::size_t>(m.counts.n_periods), -7.0);
    FilterOptions options;
    options.path = path;
    options.threads = threads;
    pflik::particle_filter(m.counts, m.view(), loglik.data(), options);
    return loglik;
}

// Runs the model on every batched path the CPU has and every thread count
// and expects the plain path's bits; adds the runs compared to `compared`.
void expect_all_paths_match(const OwnedModel& m, const std::string& what, int& compared) {
    const std::vector<double> plain = run(m, Path::plain, 1);
    for (Path path : kBatchedPaths) {
        if (!pflik::path_available(path)) continue;
        for (int threads : kThreads) {
            const std::vector<double> got = run(m, path, threads);
            ++compared;
            for (std::size_t t = 0; t < plain.size(); ++t) {
                ASSERT_EQ(bits(got[t]), bits(plain[t]))
                    << what << ", path " << pflik::path_name(path) << ", threads " << threads
                    << ", period " << t + 1 << ": " << got[t] << " vs plain " << plain[t];
            }
        }
    }
}

void expect_all_paths_match(const OwnedModel& m, const std::string& what) {
    int compared = 0;
    expect_all_paths_match(m, what, compared);
}

// Damage done to a random model so that non-finite values, zeros and
// overflow reach every step.
enum class Damage {
    none,
    nan_observations,     // a few observations are NaN
    zero_noise,           // one standard deviation is 0
    underflowing_noise,   // all standard deviations 1e-200: the product underflows
    infinite_hessian,     // an infinite quadratic coefficient
    infinite_transition,  // -Inf in the transition matrix
    nan_quad_const,       // NaN constant of the map
    infinite_init_chol,   // +Inf in the initial factor
    overflowing_loading,  // loadings of 1e300: residuals overflow
    signed_zeros,         // every zero coefficient is -0.0
    huge_shocks,          // shock loadings of 1e150: states and the map overflow
    count
};

const char* damage_name(Damage d) {
    static const char* const names[] = {
        "none",         "nan_observations",   "zero_noise",     "underflowing_noise",
        "infinite_hessian", "infinite_transition", "nan_quad_const", "infinite_init_chol",
        "overflowing_loading", "signed_zeros",   "huge_shocks"};
    return names[static_cast<int>(d)];
}

void damage(OwnedModel& m, Damage d, std::mt19937_64& rng) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int32_t no = m.counts.n_obs;
    auto pick = [&rng](std::vector<double>& a) -> double* {
        return a.empty() ? nullptr : &a[rng() % a.size()];
    };
    switch (d) {
        case Damage::none: break;
        case Damage::nan_observations:
            for (int i = 0; i < 3; ++i)
                if (double* x = pick(m.observations())) *x = nan;
            break;
        case Damage::zero_noise:
            if (no > 0) m.obs_noise_scale()[(rng() % no) * (no + 1)] = 0.0;
            break;
        case Damage::underflowing_noise:
            for (std::int32_t i = 0; i < no; ++i) m.obs_noise_scale()[i * (no + 1)] = 1e-200;
            break;
        case Damage::infinite_hessian:
            if (double* x = pick(m.quad_hessian())) *x = inf;
            break;
        case Damage::infinite_transition:
            if (double* x = pick(m.trans_matrix())) *x = -inf;
            break;
        case Damage::nan_quad_const:
            if (double* x = pick(m.quad_const())) *x = nan;
            break;
        case Damage::infinite_init_chol:
            if (double* x = pick(m.init_chol())) *x = inf;
            break;
        case Damage::overflowing_loading:
            for (double& x : m.obs_loading()) x = x < 0 ? -1e300 : 1e300;
            break;
        case Damage::signed_zeros:
            for (auto& a : m.arrays)
                for (double& x : a)
                    if (x == 0.0) x = -0.0;
            for (int i = 0; i < 4; ++i)
                if (double* x = pick(m.quad_linear())) *x = -0.0;
            break;
        case Damage::huge_shocks:
            for (double& x : m.shock_loading()) x = x * 1e150;
            break;
        case Damage::count: break;
    }
}

// The kernel tables this CPU runs, each with its own block generator.
std::vector<const pflik::detail::BatchKernels*> available_kernels() {
    std::vector<const pflik::detail::BatchKernels*> out;
    for (Path path : kBatchedPaths)
        if (const pflik::detail::BatchKernels* k = pflik::detail::batch_kernels(path)) out.push_back(k);
    return out;
}

TEST(FastPath, UniformBlockGivesTheStreamOfUniformSource) {
    // Seeds at the ends of the int32 range and lengths that cross the
    // generator's 312-word blocks at odd places, for every generator.
    const std::int32_t seeds[] = {0, 1, -1, 42, 2147483647, -2147483647 - 1, 987654};
    const std::size_t pieces[] = {1, 311, 1, 312, 5, 1000, 0, 2};
    for (const pflik::detail::BatchKernels* k : available_kernels())
    for (std::int32_t seed : seeds) {
        pflik::UniformSource reference(seed);
        pflik::detail::UniformBlock block(seed, k->regenerate);
        std::size_t position = 0;
        for (std::size_t n : pieces) {
            std::vector<double> got(n);
            block.fill(got.data(), n);
            for (std::size_t i = 0; i < n; ++i, ++position)
                ASSERT_EQ(bits(got[i]), bits(reference.draw_uniform()))
                    << "seed " << seed << ", draw " << position + 1;
        }
        for (int i = 0; i < 700; ++i, ++position)
            ASSERT_EQ(bits(block.draw()), bits(reference.draw_uniform()))
                << "seed " << seed << ", draw " << position + 1;
    }
}

TEST(FastPath, UniformBlockLaneOrderHoldsTheStreamBatchByBatch) {
    // Counts with and without a partial last batch, rows of 0 to 7 values,
    // and enough draws to cross the 312-word blocks inside a particle.
    struct Shape {
        std::size_t count, per, lanes;
    };
    const Shape shapes[] = {{1, 1, 8},  {8, 6, 8},   {13, 6, 8},  {128, 6, 8}, {7, 3, 4},
                            {5, 0, 8},  {77, 7, 2},  {300, 5, 8}, {9, 1, 1},   {0, 4, 8}};
    for (const pflik::detail::BatchKernels* k : available_kernels())
    for (const Shape& sh : shapes) {
        pflik::UniformSource reference(2024);
        pflik::detail::UniformBlock block(2024, k->regenerate);
        const double unused = -1.0;
        std::vector<double> got(sh.count * sh.per + 3, unused);
        for (int round = 0; round < 2; ++round) {
            block.fill_lanes(got.data(), sh.count, sh.per, sh.lanes);
            for (std::size_t p = 0; p < sh.count; ++p) {
                const std::size_t b = p - p % sh.lanes;
                const std::size_t w = std::min(sh.lanes, sh.count - b);
                for (std::size_t c = 0; c < sh.per; ++c)
                    ASSERT_EQ(bits(got[b * sh.per + c * w + (p - b)]), bits(reference.draw_uniform()))
                        << sh.count << " x " << sh.per << " in " << sh.lanes << " lanes, round "
                        << round << ", particle " << p << ", value " << c;
            }
            for (std::size_t i = sh.count * sh.per; i < got.size(); ++i)
                ASSERT_EQ(bits(got[i]), bits(unused)) << "wrote past the end";
        }
        // The stream goes on where the last value left it.
        ASSERT_EQ(bits(block.draw()), bits(reference.draw_uniform()));
    }
}

TEST(FastPath, BatchedQuantileMatchesTheScalarOneEverywhere) {
    // The clamps, the region borders and their neighbours, both tails
    // (near and far), subnormals, NaN and values outside [0, 1].
    std::vector<double> p = {0.0,
                             -0.0,
                             -1.0,
                             1.0,
                             2.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(),
                             DBL_MIN,
                             1e-300,
                             1e-20,
                             1.3887943864964021e-11,  // about exp(-25): r near 5
                             1e-11,
                             1e-5,
                             0.075,
                             0.925,
                             0.5,
                             0.975,
                             0.025,
                             1.0 - 0x1p-53,
                             0x1p-53,
                             std::nextafter(0.075, 0.0),
                             std::nextafter(0.075, 1.0),
                             std::nextafter(0.925, 0.0),
                             std::nextafter(0.925, 1.0),
                             std::nextafter(1.0, 0.0),
                             std::nextafter(0.0, 1.0)};
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) p.push_back(static_cast<double>(rng() >> 11) * 0x1p-53);
    for (int i = 0; i < 200; ++i) p.push_back(std::ldexp(static_cast<double>(rng() >> 11), -53 - static_cast<int>(rng() % 900)));
    int checked = 0;
    for (Path path : kBatchedPaths) {
        const pflik::detail::BatchKernels* k = pflik::detail::batch_kernels(path);
        if (k == nullptr) continue;
        ++checked;
        // Every length up to a few batches, so each lane position and a
        // partial last batch are covered.
        for (std::size_t n : {p.size(), std::size_t{1}, std::size_t{3}, k->lanes + 1}) {
            std::vector<double> out(n, 123.0);
            k->quantiles(p.data(), out.data(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(bits(out[i]), bits(pflik::normal_quantile(p[i])))
                    << pflik::path_name(path) << ": p = " << p[i];
        }
    }
    EXPECT_GE(checked, 1);
}

// Random shapes: every count from 0 to 9, particle counts around the lane
// widths and up to a few hundred, each with one kind of damage in turn.
TEST(FastPath, EveryPathAndThreadCountMatchesPlainBitForBit) {
    std::mt19937_64 rng(20240611);
    const std::int32_t particle_counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 64, 100, 129, 257, 300};
    int compared = 0;
    int cases = 0;
    for (int c = 0; c < 66; ++c) {
        const std::int32_t ns = static_cast<std::int32_t>(rng() % 10);
        const std::int32_t nq = static_cast<std::int32_t>(rng() % 10);
        const std::int32_t no = static_cast<std::int32_t>(rng() % 10);
        const std::int32_t N = particle_counts[rng() % (sizeof particle_counts / sizeof *particle_counts)];
        const std::int32_t T = 1 + static_cast<std::int32_t>(rng() % 4);
        OwnedModel m = pflik::test::random_model(rng, N, ns, nq, no, T);
        const Damage d = static_cast<Damage>(c % static_cast<int>(Damage::count));
        damage(m, d, rng);
        const std::string what = "case " + std::to_string(c) + " (n_states " + std::to_string(ns) +
                                 ", n_quad " + std::to_string(nq) + ", n_obs " + std::to_string(no) +
                                 ", N " + std::to_string(N) + ", T " + std::to_string(T) +
                                 ", damage " + damage_name(d) + ")";
        expect_all_paths_match(m, what, compared);
        if (HasFatalFailure()) return;
        ++cases;
    }
    EXPECT_EQ(cases, 66);
    EXPECT_GE(compared, 66 * 4);
}

// Shapes at the edges: no states (no draws), no quadratic block, no
// series, more threads than batches, and a single particle.
TEST(FastPath, EdgeShapesMatchPlain) {
    struct Shape {
        std::int32_t N, ns, nq, no, T;
    };
    const Shape shapes[] = {{5, 0, 3, 2, 3}, {9, 3, 0, 2, 3}, {9, 3, 2, 0, 3}, {1, 2, 2, 2, 5},
                            {3, 1, 1, 1, 4}, {40, 0, 0, 0, 2}, {200, 9, 9, 9, 2}};
    std::mt19937_64 rng(77);
    for (const Shape& s : shapes) {
        const OwnedModel m = pflik::test::random_model(rng, s.N, s.ns, s.nq, s.no, s.T);
        expect_all_paths_match(m, "N " + std::to_string(s.N) + ", n_states " +
                                      std::to_string(s.ns) + ", n_quad " + std::to_string(s.nq) +
                                      ", n_obs " + std::to_string(s.no));
        if (HasFatalFailure()) return;
    }
}

// The benchmark's shapes with a particle count that is no multiple of any
// lane or chunk width, so that several chunks, partial batches and the
// ancestor reads across batch boundaries all occur; clean and damaged.
TEST(FastPath, BenchmarkShapesMatchPlain) {
    struct Shape {
        std::int32_t ns, nq, no;
    };
    const Shape shapes[] = {{6, 10, 4}, {2, 1, 1}, {10, 20, 6}};
    const Damage damages[] = {Damage::none, Damage::nan_observations, Damage::huge_shocks};
    std::mt19937_64 rng(909);
    for (const Shape& s : shapes) {
        for (Damage d : damages) {
            OwnedModel m = pflik::test::random_model(rng, 1001, s.ns, s.nq, s.no, 6);
            damage(m, d, rng);
            expect_all_paths_match(m, "1001 particles, n_states " + std::to_string(s.ns) +
                                          ", n_quad " + std::to_string(s.nq) + ", damage " +
                                          damage_name(d));
            if (HasFatalFailure()) return;
        }
    }
}

// A long run where resampling carries the cloud over many periods and the
// uniform stream crosses many generator blocks.
TEST(FastPath, ManyPeriodsMatchPlain) {
    std::mt19937_64 rng(3);
    const OwnedModel m = pflik::test::random_model(rng, 150, 4, 3, 2, 40);
    expect_all_paths_match(m, "150 particles, 40 periods");
}

TEST(FastPath, ThreadCountsBelowOneCountAsOne) {
    std::mt19937_64 rng(11);
    const OwnedModel m = pflik::test::random_model(rng, 20, 2, 2, 2, 3);
    const std::vector<double> plain = run(m, Path::plain, 1);
    for (int threads : {0, -3}) {
        const std::vector<double> got = run(m, Path::automatic, threads);
        for (std::size_t t = 0; t < plain.size(); ++t) EXPECT_EQ(bits(got[t]), bits(plain[t]));
    }
}

TEST(FastPath, BadCountsAreRejectedAsOnThePlainPath) {
    OwnedModel m = pflik::test::zero_model(1, 0, 1, 1, 1, 2);  // periods without particles
    double out[2] = {5.0, 5.0};
    for (Path path : {Path::automatic, Path::baseline}) {
        FilterOptions options;
        options.path = path;
        options.threads = 3;
        try {
            pflik::particle_filter(m.counts, m.view(), out, options);
            ADD_FAILURE() << "no error for n_particles = 0";
        } catch (const pflik::Error& e) {
            EXPECT_STREQ(e.identifier(), "pflik:noParticles");
        }
        EXPECT_EQ(out[0], 5.0);
    }
}

TEST(FastPath, PathsResolveAndReportAvailability) {
    EXPECT_TRUE(pflik::path_available(Path::automatic));
    EXPECT_TRUE(pflik::path_available(Path::plain));
    EXPECT_TRUE(pflik::path_available(Path::baseline));
    const Path resolved = pflik::resolve_path(Path::automatic);
    EXPECT_NE(resolved, Path::automatic);
    EXPECT_NE(resolved, Path::plain);
    EXPECT_TRUE(pflik::path_available(resolved));
    for (Path path : kBatchedPaths) {
        if (pflik::path_available(path)) continue;
        std::mt19937_64 rng(1);
        const OwnedModel m = pflik::test::random_model(rng, 4, 1, 1, 1, 1);
        try {
            run(m, path, 1);
            ADD_FAILURE() << pflik::path_name(path) << " ran although reported unavailable";
        } catch (const pflik::Error& e) {
            EXPECT_STREQ(e.identifier(), "pflik:unsupportedPath");
        }
    }
}

// The paths this CPU lacks are reported as skipped rather than passing
// silently.
TEST(FastPath, Avx2PathRunsOnThisCpu) {
    if (!pflik::path_available(Path::avx2)) GTEST_SKIP() << "this CPU has no AVX2";
    std::mt19937_64 rng(8);
    int compared = 0;
    expect_all_paths_match(pflik::test::random_model(rng, 33, 3, 4, 2, 3), "avx2 check", compared);
    EXPECT_GE(compared, 2 * 4);
}

TEST(FastPath, Avx512PathRunsOnThisCpu) {
    if (!pflik::path_available(Path::avx512)) GTEST_SKIP() << "this CPU has no AVX-512F";
    std::mt19937_64 rng(9);
    int compared = 0;
    expect_all_paths_match(pflik::test::random_model(rng, 33, 3, 4, 2, 3), "avx512 check", compared);
    EXPECT_GE(compared, 3 * 4);
}

}  // namespace
