// On a linear Gaussian model the filter's likelihood estimate is unbiased
// for the exact likelihood that the Kalman filter computes; its log is
// biased low by about half its variance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pflik/filter.hpp"
#include "common/kalman.hpp"
#include "common/model_builder.hpp"

namespace {

using pflik::test::OwnedModel;

// Exact log-likelihood of the model for two states and one series.
double kalman_loglik(OwnedModel& m) {
    pflik::test::TwoStateModel k;
    for (int i = 0; i < 2; ++i) {
        k.c[i] = m.trans_const()[i];
        k.init_mean[i] = m.init_mean()[i];
        k.Z[i] = m.obs_loading()[i];
    }
    for (int i = 0; i < 4; ++i) {
        k.A[i] = m.trans_matrix()[i];
        k.B[i] = m.shock_loading()[i];
        k.C[i] = m.init_chol()[i];
    }
    k.d = m.obs_const()[0];
    k.s = m.obs_noise_scale()[0];
    double total = 0.0;
    for (const auto& p : pflik::test::kalman_filter(k, m.observations())) total += p.loglik;
    return total;
}

// The likelihood of each resampling order over 200 seeds against the exact
// one.
void expect_agreement_with_kalman(pflik::FilterOptions::Resample resample) {
    const int T = 30, N = 400, seeds = 200;
    OwnedModel m = pflik::test::zero_model(0, N, 2, 0, 1, T);
    m.trans_const() = {0.1, -0.05};
    m.trans_matrix() = {0.8, 0.1, -0.2, 0.6};
    m.shock_loading() = {0.5, 0.1, 0.0, 0.4};
    m.obs_const() = {0.2};
    m.obs_loading() = {1.0, 0.5};
    m.obs_noise_scale() = {0.7};
    m.init_mean() = {0.3, -0.2};
    m.init_chol() = {0.6, 0.2, 0.0, 0.5};
    // Data simulated from the model itself.
    std::mt19937_64 rng(2024);
    std::normal_distribution<double> normal;
    double x[2] = {0.3, -0.2};
    for (int t = 0; t < T; ++t) {
        const double e0 = normal(rng), e1 = normal(rng);
        const double n0 = 0.1 + 0.8 * x[0] - 0.2 * x[1] + 0.5 * e0;
        const double n1 = -0.05 + 0.1 * x[0] + 0.6 * x[1] + 0.1 * e0 + 0.4 * e1;
        x[0] = n0;
        x[1] = n1;
        m.observations()[t] = 0.2 + x[0] + 0.5 * x[1] + 0.7 * normal(rng);
    }
    const double exact = kalman_loglik(m);

    std::vector<double> sums(seeds), loglik(T);
    for (int s = 0; s < seeds; ++s) {
        m.counts.seed = s + 1;
        pflik::FilterOptions options;
        options.resample = resample;
        pflik::particle_filter(m.counts, m.view(), loglik.data(), options);
        double total = 0.0;
        for (double v : loglik) total += v;
        sums[s] = total;
    }
    double mean = 0.0, var = 0.0;
    for (double v : sums) mean += v / seeds;
    for (double v : sums) var += (v - mean) * (v - mean) / (seeds - 1);
    const double standard_error = std::sqrt(var / seeds);
    // Allow four standard errors plus the bias of the log, var / 2.
    EXPECT_NEAR(mean + var / 2.0, exact, 4.0 * standard_error)
        << pflik::resample_name(resample) << ": mean " << mean << ", variance " << var << ", exact " << exact;
    EXPECT_LT(standard_error, 0.05);  // the test has power
}

TEST(ParticleFilter, AgreesWithTheKalmanFilterOnALinearModel) {
    expect_agreement_with_kalman(pflik::FilterOptions::Resample::index);
}

// Resampling along the Hilbert curve keeps the estimate unbiased.
TEST(ParticleFilter, HilbertResamplingAgreesWithTheKalmanFilter) {
    expect_agreement_with_kalman(pflik::FilterOptions::Resample::hilbert);
}

}  // namespace
