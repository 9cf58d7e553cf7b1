// A period whose contribution is NaN leaves every weight NaN, and the next
// period starts from copies of particle 1, in index order and along the
// Hilbert curve alike, on every path and thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/filter_outputs.hpp"
#include "common/model_builder.hpp"
#include "common/same_result.hpp"
#include "pflik/filter.hpp"
#include "pflik/random.hpp"

namespace {

using pflik::FilterOptions;
using pflik::test::OwnedModel;
using pflik::test::Outputs;
using pflik::test::same_outputs;
using pflik::test::same_result;
using Path = FilterOptions::Path;
using Resample = FilterOptions::Resample;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const Path kPaths[] = {Path::plain, Path::baseline, Path::avx2, Path::avx512};
const Resample kOrders[] = {Resample::index, Resample::hilbert};
const std::vector<double>* const kSeeded = nullptr;  // no uniforms supplied

// Shapes with a damaged observation (NaN, or +Inf: every log weight -Inf)
// of series 1 in one period. 1024 particles are several chunks of every
// path, so that 2 and 4 threads share them.
struct Case {
    const char* what;
    std::int32_t n_states, n_quad, n_obs, n_particles, nan_period;
    double damage;
};
const Case kCases[] = {
    {"one state, NaN observation", 1, 0, 1, 64, 1, kNaN},
    {"two states and a quadratic value, +Inf observation", 2, 1, 2, 64, 1, kInf},
    {"three states, 1024 particles", 3, 0, 1, 1024, 1, kNaN},
    {"a state and two quadratic values, 1024 particles, period 3", 1, 2, 1, 1024, 3, kNaN},
};

std::string name_of(const Case& c, Path path, int threads, Resample resample) {
    return std::string(c.what) + ", " + pflik::path_name(path) + ", threads " +
           std::to_string(threads) + ", " + pflik::resample_name(resample);
}

Outputs run(const OwnedModel& m, Path path, int threads, Resample resample,
            const std::vector<double>* uniforms) {
    FilterOptions options = pflik::test::options_of(path, threads);
    options.resample = resample;
    if (uniforms != nullptr)
        options.supply_uniforms(uniforms->data(), static_cast<std::int64_t>(uniforms->size()));
    return pflik::test::run_filter(m, options);
}

// A random model of the case's shape over 5 periods, its damage in place.
OwnedModel damaged(const Case& c, std::mt19937_64& rng) {
    OwnedModel m = pflik::test::random_model(rng, c.n_particles, c.n_states, c.n_quad, c.n_obs, 5);
    m.observations()[static_cast<std::size_t>(c.nan_period - 1)] = c.damage;
    return m;
}

// Without shocks, with trans_matrix 0.5 I and particle 1 drawn at the
// initial mean 0 (its uniforms 0.5), particle 1's states are 0 in every
// period. After a NaN period 1 every particle is a copy of it: the states'
// means and standard deviations are 0, the weights equal (ess = N, exact
// for N a power of two) and the quadratic values' deviations only the
// rounding of sums of equal terms; the particle first along the curve lies
// elsewhere.
TEST(NaNRestart, TheNextPeriodIsCopiesOfParticleOne) {
    ASSERT_EQ(pflik::normal_quantile(0.5), 0.0);
    std::mt19937_64 rng(41);
    for (const Case& c : kCases) {
        if (c.nan_period != 1) continue;
        OwnedModel m = damaged(c, rng);
        const std::size_t ns = static_cast<std::size_t>(c.n_states);
        for (double& x : m.trans_const()) x = 0.0;
        for (double& x : m.trans_matrix()) x = 0.0;
        for (double& x : m.shock_loading()) x = 0.0;
        for (double& x : m.init_mean()) x = 0.0;
        for (std::size_t r = 0; r < ns; ++r) m.trans_matrix()[r + r * ns] = 0.5;
        std::vector<double> u = pflik::test::stream_of(m);
        for (std::size_t r = 0; r < ns; ++r) u[r] = 0.5;
        const std::size_t T = 5, nv = static_cast<std::size_t>(m.counts.n_vars);
        const std::size_t nq = static_cast<std::size_t>(c.n_quad);
        for (Resample resample : kOrders) {
            for (Path path : kPaths) {
                if (!pflik::path_available(path)) continue;
                for (int threads : {1, 2, 4}) {
                    const Outputs r = run(m, path, threads, resample, &u);
                    const std::string what = name_of(c, path, threads, resample);
                    EXPECT_TRUE(std::isnan(r.loglik[0])) << what;
                    for (std::size_t t = 1; t < T; ++t) {
                        EXPECT_TRUE(std::isfinite(r.loglik[t])) << what << ", period " << t + 1;
                        EXPECT_EQ(r.ess[t], static_cast<double>(c.n_particles)) << what;
                        for (std::size_t row = 0; row < nv; ++row) {
                            const double mean = r.mean[t + row * T], sd = r.std_dev[t + row * T];
                            if (row >= nq) {
                                EXPECT_EQ(mean, 0.0) << what << ", row " << row;
                                EXPECT_EQ(sd, 0.0) << what << ", row " << row;
                            } else {
                                EXPECT_LE(sd, 1e-15 * std::fabs(mean)) << what << ", row " << row;
                            }
                        }
                    }
                }
            }
        }
    }
}

// With shocks, the period after a NaN period 1 propagates copies of
// particle 1 with the same draws in either order, so its outputs are the
// index order's bit for bit; the orders part again after it.
TEST(NaNRestart, TheRestartedPeriodIsTheIndexOrders) {
    std::mt19937_64 rng(43);
    for (const Case& c : kCases) {
        if (c.nan_period != 1) continue;
        const OwnedModel m = damaged(c, rng);
        const Outputs index = run(m, Path::plain, 1, Resample::index, nullptr);
        const Outputs hilbert = run(m, Path::plain, 1, Resample::hilbert, nullptr);
        const std::size_t T = 5, nv = static_cast<std::size_t>(m.counts.n_vars);
        EXPECT_TRUE(same_result(hilbert.loglik[1], index.loglik[1])) << c.what;
        EXPECT_TRUE(same_result(hilbert.ess[1], index.ess[1])) << c.what;
        for (std::size_t row = 0; row < nv; ++row) {
            EXPECT_TRUE(same_result(hilbert.mean[1 + row * T], index.mean[1 + row * T])) << c.what;
            EXPECT_TRUE(same_result(hilbert.std_dev[1 + row * T], index.std_dev[1 + row * T]))
                << c.what;
        }
        int differ = 0;
        for (std::size_t t = 2; t < T; ++t) differ += hilbert.loglik[t] != index.loglik[t];
        EXPECT_GT(differ, 0) << c.what;
    }
}

// Every path and thread count gives the plain path's bits in both orders,
// seeded and with the seeded stream supplied, the NaN period early or late.
TEST(NaNRestart, SameBitsOnEveryPathAndThreadCount) {
    std::mt19937_64 rng(47);
    for (const Case& c : kCases) {
        const OwnedModel m = damaged(c, rng);
        const std::vector<double> u = pflik::test::stream_of(m);
        for (Resample resample : kOrders) {
            const Outputs want = run(m, Path::plain, 1, resample, nullptr);
            ASSERT_TRUE(std::isnan(want.loglik[static_cast<std::size_t>(c.nan_period - 1)]));
            for (std::size_t t = static_cast<std::size_t>(c.nan_period); t < 5; ++t)
                ASSERT_TRUE(std::isfinite(want.loglik[t])) << c.what << ", period " << t + 1;
            for (Path path : kPaths) {
                if (!pflik::path_available(path)) continue;
                for (int threads : {1, 2, 4}) {
                    for (const std::vector<double>* supplied : {kSeeded, &u}) {
                        const Outputs got = run(m, path, threads, resample, supplied);
                        EXPECT_TRUE(same_outputs(got, want))
                            << name_of(c, path, threads, resample)
                            << (supplied != nullptr ? ", supplied" : ", seeded");
                    }
                }
            }
        }
    }
}

}  // namespace
