// Supplied uniforms and resampling along the Hilbert curve, through the
// public entry points: the seeded stream supplied gives the seeded call,
// and both options give the same bits on every path and thread count. (Bad
// uniforms: test_uniform_refusals.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "batched/random_cases.hpp"
#include "common/filter_outputs.hpp"
#include "common/model_builder.hpp"
#include "common/same_result.hpp"
#include "pflik/filter.hpp"
#include "pflik/random.hpp"

namespace {

using pflik::FilterOptions;
using pflik::test::OwnedModel;
using pflik::test::Outputs;
using pflik::test::stream_of;
using pflik::test::same_outputs;
using pflik::test::same_result;
using pflik::test::same_values;
using Path = FilterOptions::Path;
using Resample = FilterOptions::Resample;

// One call through particle_filter on `path` with `threads`, `resample`
// and the uniforms (null: the seeded stream), with every diagnostic or
// with none.
Outputs run(const OwnedModel& m, Path path, int threads, Resample resample,
            const std::vector<double>* uniforms, bool diagnostics = false) {
    FilterOptions options = pflik::test::options_of(path, threads);
    options.resample = resample;
    if (uniforms != nullptr)
        options.supply_uniforms(uniforms->data(), static_cast<std::int64_t>(uniforms->size()));
    return pflik::test::run_filter(m, options, diagnostics ? "emsk" : "");
}

const Path kPaths[] = {Path::plain, Path::baseline, Path::avx2, Path::avx512};

// The stream is what UniformSource draws, and its length the count of
// every draw of a call.
TEST(Stream, IsTheSeededSourceInStreamOrder) {
    const OwnedModel m = pflik::test::zero_model(-42, 7, 3, 2, 1, 4);
    const std::vector<double> u = stream_of(m);
    ASSERT_EQ(u.size(), 3u * 7u * 5u + 4u);
    pflik::UniformSource source(-42);
    for (std::size_t i = 0; i < u.size(); ++i) ASSERT_EQ(u[i], source.draw_uniform()) << i;
    EXPECT_EQ(pflik::stream_length(pflik::test::zero_model(1, 0, 3, 0, 0, 0).counts), 0);
    pflik::Counts huge = m.counts;
    huge.n_states = huge.n_particles = huge.n_periods = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(pflik::stream_length(huge), -1);
}

// Supplying the seeded stream gives the seeded call bit for bit, for
// either order, on every path and thread count, with the diagnostics;
// random shapes with every kind of damage.
TEST(SuppliedUniforms, TheSeededStreamGivesTheSeededCall) {
    const pflik::test::RandomShapes shapes{31, 24, 7, 7, 5, {1, 3, 8, 17, 100, 300}, 4};
    int compared = 0;
    pflik::test::for_each_random_case(shapes, [&](const OwnedModel& m, const std::string& what) {
        const std::vector<double> u = stream_of(m);
        for (Resample resample : {Resample::index, Resample::hilbert}) {
            const Outputs want = run(m, Path::plain, 1, resample, nullptr, true);
            for (Path path : kPaths) {
                if (!pflik::path_available(path)) continue;
                for (int threads : {1, 2, 5}) {
                    for (bool supplied : {false, true}) {
                        const Outputs got = run(m, path, threads, resample, supplied ? &u : nullptr, true);
                        ++compared;
                        ASSERT_TRUE(same_outputs(got, want))
                            << what << ", " << pflik::path_name(path) << ", threads " << threads
                            << ", " << pflik::resample_name(resample)
                            << (supplied ? ", supplied" : ", seeded");
                    }
                }
            }
        }
    });
    EXPECT_GE(compared, shapes.cases * 2 * 2 * 3 * 2);
}

// Any uniforms in (0, 1) give the same bits on every path and thread
// count, and other uniforms give other results.
TEST(SuppliedUniforms, ArbitraryUniformsAgreeAcrossPathsAndChangeTheResult) {
    std::mt19937_64 rng(8);
    const OwnedModel m = pflik::test::random_model(rng, 70, 3, 2, 2, 6);
    std::vector<double> u(static_cast<std::size_t>(pflik::stream_length(m.counts)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double& x : u) do x = unit(rng); while (x == 0.0);
    u[0] = std::nextafter(0.0, 1.0);  // the extremes are accepted
    u[1] = std::nextafter(1.0, 0.0);
    for (Resample resample : {Resample::index, Resample::hilbert}) {
        const Outputs want = run(m, Path::plain, 1, resample, &u, true);
        for (Path path : kPaths) {
            if (!pflik::path_available(path)) continue;
            for (int threads : {1, 3}) {
                const Outputs got = run(m, path, threads, resample, &u, true);
                EXPECT_TRUE(same_outputs(got, want))
                    << pflik::path_name(path) << ", threads " << threads;
            }
        }
        const Outputs seeded = run(m, Path::plain, 1, resample, nullptr);
        for (std::size_t t = 0; t < want.loglik.size(); ++t)
            EXPECT_NE(want.loglik[t], seeded.loglik[t]) << t;
    }
}

// Many threads share the ordering (the moments row by row, the keys chunk
// by chunk): every count from 1 to 15 gives the bits of one, on a cloud of
// many chunks and on one with ties (no noise: all particles equal).
TEST(HilbertResampling, SameBitsOnOneToFifteenThreads) {
    std::mt19937_64 rng(19);
    OwnedModel spread = pflik::test::random_model(rng, 3001, 4, 3, 2, 5);
    OwnedModel ties = pflik::test::random_model(rng, 700, 2, 2, 1, 4);
    for (double& x : ties.shock_loading()) x = 0.0;
    for (double& x : ties.init_chol()) x = 0.0;
    for (const OwnedModel* m : {&spread, &ties}) {
        const Outputs want = run(*m, Path::plain, 1, Resample::hilbert, nullptr, true);
        for (Path path : {Path::baseline, Path::avx2, Path::avx512}) {
            if (!pflik::path_available(path)) continue;
            for (int threads = 1; threads <= 15; ++threads) {
                const Outputs got = run(*m, path, threads, Resample::hilbert, nullptr, true);
                ASSERT_TRUE(same_outputs(got, want))
                    << pflik::path_name(path) << ", threads " << threads << ", N "
                    << m->counts.n_particles;
            }
        }
    }
}

// Hilbert resampling changes the results (it is a different estimator),
// and the index order is the default.
TEST(HilbertResampling, IsAnOptionAndIndexIsTheDefault) {
    std::mt19937_64 rng(23);
    const OwnedModel m = pflik::test::random_model(rng, 500, 3, 2, 2, 6);
    const Outputs index = run(m, Path::automatic, 1, Resample::index, nullptr);
    const Outputs hilbert = run(m, Path::automatic, 1, Resample::hilbert, nullptr);
    std::vector<double> fallback(6);
    pflik::particle_filter(m.counts, m.view(), fallback.data());
    EXPECT_TRUE(same_values(index.loglik, fallback, "loglik"));
    // The first period is resampled by neither order.
    EXPECT_TRUE(same_result(index.loglik[0], hilbert.loglik[0]));
    int differ = 0;
    for (std::size_t t = 1; t < 6; ++t) differ += index.loglik[t] != hilbert.loglik[t];
    EXPECT_EQ(differ, 5);
    EXPECT_STREQ(pflik::resample_name(Resample::hilbert), "hilbert");
    Resample r = Resample::index;
    EXPECT_TRUE(pflik::parse_resample("hilbert", &r));
    EXPECT_EQ(r, Resample::hilbert);
    EXPECT_FALSE(pflik::parse_resample("Hilbert", &r));
    EXPECT_EQ(r, Resample::hilbert);
}

// With the uniforms fixed and the cloud sorted along the curve, the
// log-likelihood is a deterministic function of the parameters, and a
// small step of one moves it by a small amount, except where an ancestor
// changes. On a grid of 200 steps of 1e-9 in one transition coefficient
// the smooth change is about 1e-10 per step, while a change of ancestor
// moves the sum by 1e-3 or more; at least 90 % of the steps stay below
// 1e-6, and the parameter does move the result. Not flaky: the uniforms
// are fixed, so every run on this platform gives the same steps.
TEST(HilbertResampling, SmallParameterStepsGiveSmallChanges) {
    std::mt19937_64 rng(29);
    OwnedModel m = pflik::test::random_model(rng, 400, 2, 1, 1, 40);
    m.counts.seed = 3;
    const std::vector<double> u = stream_of(m);
    const double base = m.trans_matrix()[0];
    auto total = [&](double a) {
        m.trans_matrix()[0] = a;
        const Outputs r = run(m, Path::automatic, 1, Resample::hilbert, &u);
        double sum = 0.0;
        for (double v : r.loglik) sum += v;
        return sum;
    };
    const int steps = 200;
    int small = 0, moved = 0;
    double last = total(base);
    for (int i = 1; i <= steps; ++i) {
        const double next = total(base + 1e-9 * i);
        small += std::fabs(next - last) < 1e-6;
        moved += next != last;
        last = next;
    }
    EXPECT_GE(small, steps * 9 / 10);
    EXPECT_GE(moved, steps * 9 / 10);
}

}  // namespace
