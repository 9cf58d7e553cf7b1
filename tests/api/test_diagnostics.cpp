// The per-period diagnostics: the same values on every path and thread
// count, loglik unchanged by asking for them, the effective sample size at
// its bounds, NaN where the period is NaN, and the filtered means and
// standard deviations against an exact Kalman filter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/filter_outputs.hpp"
#include "common/kalman.hpp"
#include "common/model_builder.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "steps/khat.hpp"

namespace {

using pflik::FilterOptions;
using pflik::test::OwnedModel;
using pflik::test::Outputs;
using pflik::test::same_values;
using Path = FilterOptions::Path;

// One call; `what` says which diagnostics to ask for (e: ess, m: mean,
// s: std_dev, k: khat). Unasked arrays keep their fill value, -7.
Outputs run(const OwnedModel& m, Path path, int threads, const std::string& what = "emsk") {
    return pflik::test::run_filter(m, pflik::test::options_of(path, threads), what);
}

TEST(Diagnostics, SameOnEveryPathAndThreadCountAndLoglikUnchanged) {
    std::mt19937_64 rng(13);
    struct Shape {
        int n, ns, nq, no, nt;
    };
    // Particle counts around the lane widths and chunk sizes, with and
    // without a quadratic block and observations.
    const Shape shapes[] = {{1, 1, 0, 1, 3},    {7, 2, 1, 2, 4},    {33, 3, 2, 1, 5},
                            {129, 1, 3, 3, 4},  {1000, 4, 2, 2, 6}, {2049, 2, 0, 0, 3},
                            {300, 0, 2, 1, 3},  {517, 6, 10, 4, 3}};
    for (const Shape& sh : shapes) {
        const OwnedModel m = pflik::test::random_model(rng, sh.n, sh.ns, sh.nq, sh.no, sh.nt);
        const std::string shape = std::to_string(sh.n) + " particles, " + std::to_string(sh.ns) +
                                  "+" + std::to_string(sh.nq) + " vars";
        const Outputs plain = run(m, Path::plain, 1);
        std::vector<double> without(plain.loglik.size());
        pflik::particle_filter(m.counts, m.view(), without.data(),
                               FilterOptions{1, Path::plain});
        ASSERT_TRUE(same_values(plain.loglik, without, shape + ": plain loglik with diagnostics"));
        for (Path path : {Path::baseline, Path::avx2, Path::avx512}) {
            if (!pflik::path_available(path)) continue;
            for (int threads : {1, 2, 3, 7}) {
                const std::string what = shape + ", " + pflik::path_name(path) + ", threads " +
                                         std::to_string(threads);
                const Outputs r = run(m, path, threads);
                ASSERT_TRUE(same_values(r.loglik, without, what + ": loglik"));
                ASSERT_TRUE(same_values(r.ess, plain.ess, what + ": ess"));
                ASSERT_TRUE(same_values(r.mean, plain.mean, what + ": mean"));
                ASSERT_TRUE(same_values(r.std_dev, plain.std_dev, what + ": std_dev"));
                ASSERT_TRUE(same_values(r.khat, plain.khat, what + ": khat"));
            }
        }
    }
}

TEST(Diagnostics, EachArrayAloneHoldsTheSameValues) {
    std::mt19937_64 rng(5);
    const OwnedModel m = pflik::test::random_model(rng, 200, 3, 2, 2, 5);
    for (Path path : {Path::plain, Path::automatic}) {
        const Outputs all = run(m, path, 2);
        const Outputs ess = run(m, path, 2, "e");
        const Outputs mean = run(m, path, 2, "m");
        const Outputs khat = run(m, path, 2, "k");
        ASSERT_TRUE(same_values(ess.ess, all.ess, "ess alone"));
        ASSERT_TRUE(same_values(khat.khat, all.khat, "khat alone"));
        ASSERT_TRUE(same_values(khat.loglik, all.loglik, "loglik with khat alone"));
        for (double x : khat.ess) ASSERT_EQ(x, -7.0) << "ess written though not asked for";
        for (double x : ess.khat) ASSERT_EQ(x, -7.0) << "khat written though not asked for";
        ASSERT_TRUE(same_values(mean.mean, all.mean, "mean alone"));
        for (double x : ess.mean) ASSERT_EQ(x, -7.0) << "mean written though not asked for";
        for (double x : mean.ess) ASSERT_EQ(x, -7.0) << "ess written though not asked for";
        for (double x : mean.std_dev) ASSERT_EQ(x, -7.0) << "std_dev written though not asked for";
    }
}

TEST(Diagnostics, StdDevWithoutMeanIsRefusedBeforeAnythingRuns) {
    std::mt19937_64 rng(2);
    const OwnedModel m = pflik::test::random_model(rng, 50, 2, 1, 1, 3);
    for (Path path : {Path::plain, Path::automatic}) {
        try {
            run(m, path, 1, "es");
            FAIL() << "no error";
        } catch (const pflik::Error& e) {
            EXPECT_STREQ(e.identifier(), "pflik:badDiagnostics");
        }
    }
}

TEST(Diagnostics, EffectiveSampleSizeAtItsBounds) {
    std::mt19937_64 rng(21);
    // Anywhere: 1 <= ess <= N exactly.
    const OwnedModel m = pflik::test::random_model(rng, 500, 2, 1, 2, 20);
    for (double e : run(m, Path::automatic, 3).ess) {
        EXPECT_GE(e, 1.0);
        EXPECT_LE(e, 500.0);
    }
    // No observations: all weights 1/N, where the rounded 1 / sum w^2 is
    // above N for about half the N (17 gives 17.000000000000004): never
    // above N, and within rounding of it.
    for (int n = 1; n <= 400; ++n) {
        const OwnedModel flat = pflik::test::random_model(rng, n, 2, 1, 0, 2);
        for (Path path : {Path::plain, Path::automatic}) {
            for (double e : run(flat, path, 2).ess) {
                ASSERT_LE(e, static_cast<double>(n)) << "N = " << n;
                ASSERT_GE(e, n * (1.0 - 1e-12)) << "N = " << n;
            }
        }
    }
    // Equal weights: khat is the estimate on a constant tail (steps/khat.hpp)
    // in every period, NaN below 21 particles.
    for (int n : {20, 21, 300, 4099}) {
        const OwnedModel flat = pflik::test::random_model(rng, n, 2, 1, 0, 3);
        const std::size_t M = pflik::detail::khat_tail_length(static_cast<std::size_t>(n));
        const std::vector<double> ones(M, 1.0);
        const double expected = pflik::detail::gpd_shape(ones.data(), M);
        for (Path path : {Path::plain, Path::automatic}) {
            for (double k : run(flat, path, 2).khat) {
                if (n < 21) ASSERT_TRUE(std::isnan(k)) << "N = " << n;
                else ASSERT_EQ(k, expected) << "N = " << n;
            }
        }
    }
    // One particle holds all the weight.
    const OwnedModel one = pflik::test::random_model(rng, 1, 3, 1, 2, 4);
    for (double e : run(one, Path::automatic, 1).ess) EXPECT_EQ(e, 1.0);
    // A NaN observation makes its period, and only that one, NaN.
    OwnedModel gap = pflik::test::random_model(rng, 100, 2, 1, 1, 5);
    gap.observations()[2] = NAN;
    for (Path path : {Path::plain, Path::automatic}) {
        const Outputs r = run(gap, path, 2);
        for (int t = 0; t < 5; ++t) {
            EXPECT_EQ(std::isnan(r.ess[t]), t == 2) << "period " << t + 1;
            EXPECT_EQ(std::isnan(r.khat[t]), t == 2) << "period " << t + 1;
            EXPECT_EQ(std::isnan(r.loglik[t]), t == 2) << "period " << t + 1;
        }
    }
}

// Two states, one series, and a quadratic block c = q0 + q' x (zero
// Hessian, no weight on its own past): its filtered mean and standard
// deviation are those of q' x. Kalman filtered moments of x_t given y_1..t.
TEST(Diagnostics, MeansAndStdDevsAgreeWithTheKalmanFilter) {
    const int T = 25, N = 40000;
    OwnedModel m = pflik::test::zero_model(99, N, 2, 1, 1, T);
    const double A[4] = {0.8, 0.1, -0.2, 0.6}, B[4] = {0.5, 0.1, 0.0, 0.4};
    for (int i = 0; i < 4; ++i) {
        m.trans_matrix()[i] = A[i];
        m.shock_loading()[i] = B[i];
    }
    m.trans_const() = {0.1, -0.05};
    m.init_mean() = {0.3, -0.2};
    m.init_chol() = {0.6, 0.1, 0.0, 0.5};
    m.obs_const() = {0.05};
    // obs_loading over (c, x1, x2): the series sees the states only.
    m.obs_loading() = {0.0, 1.0, 0.7};
    m.obs_noise_scale() = {0.4};
    m.quad_const() = {0.25};
    m.quad_linear() = {0.0, 1.5, -0.5};  // (c_{t-1}, x1, x2)
    std::mt19937_64 rng(4);
    std::normal_distribution<double> z;
    for (int t = 0; t < T; ++t) m.observations()[t] = 0.3 * std::sin(0.4 * t) + 0.5 * z(rng);

    const Outputs r = run(m, Path::automatic, 4);
    const pflik::test::TwoStateModel exact = {{0.1, -0.05}, {A[0], A[1], A[2], A[3]},
                                              {B[0], B[1], B[2], B[3]}, {0.3, -0.2},
                                              {0.6, 0.1, 0.0, 0.5}, 0.05, {1.0, 0.7}, 0.4};
    const std::vector<pflik::test::KalmanPeriod> kalman =
        pflik::test::kalman_filter(exact, m.observations());
    for (int t = 0; t < T; ++t) {
        const double* a = kalman[t].mean;
        const double* P = kalman[t].cov;
        // Moments of (c, x1, x2), c = 0.25 + 1.5 x1 - 0.5 x2.
        const double q[2] = {1.5, -0.5};
        const double mean[3] = {0.25 + q[0] * a[0] + q[1] * a[1], a[0], a[1]};
        const double var_c = q[0] * q[0] * P[0] + 2 * q[0] * q[1] * P[2] + q[1] * q[1] * P[3];
        const double sd[3] = {std::sqrt(var_c), std::sqrt(P[0]), std::sqrt(P[3])};
        // The particle mean's standard error is about sd / sqrt(ess), the
        // standard deviation's relative error about 1 / sqrt(2 ess); errors
        // carried over from earlier periods add to both. Over the 75 values
        // here the largest error is below three of these units; six keep the
        // test from failing by chance, while the predicted moments (the
        // unweighted particles before the update) are far outside.
        const double ess = r.ess[t];
        ASSERT_GT(ess, N / 20.0) << "period " << t + 1 << ": the filter degenerated";
        for (int k = 0; k < 3; ++k) {
            const double got_mean = r.mean[t + k * T], got_sd = r.std_dev[t + k * T];
            EXPECT_NEAR(got_mean, mean[k], 6.0 * sd[k] / std::sqrt(ess))
                << "period " << t + 1 << ", row " << k + 1;
            EXPECT_NEAR(got_sd / sd[k], 1.0, 6.0 / std::sqrt(2.0 * ess))
                << "period " << t + 1 << ", row " << k + 1;
        }
    }
}

}  // namespace
