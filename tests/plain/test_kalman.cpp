// On a linear Gaussian model the filter's likelihood estimate is unbiased
// for the exact likelihood that the Kalman filter computes; its log is
// biased low by about half its variance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pflik/filter.hpp"
#include "common/model_builder.hpp"

namespace {

using pflik::test::OwnedModel;

// Exact log-likelihood of the model for two states and one series:
// x_0 ~ N(m0, C C'), x_t = c + A x_{t-1} + B e_t, y_t = d + Z x_t + s eps_t.
double kalman_loglik(OwnedModel& m) {
    const int T = m.counts.n_periods;
    const double* A = m.trans_matrix().data();
    const double* B = m.shock_loading().data();
    const double* C = m.init_chol().data();
    const double* Z = m.obs_loading().data();
    const double s = m.obs_noise_scale()[0];
    double a[2] = {m.init_mean()[0], m.init_mean()[1]};
    // P = C C' (column-major 2 x 2).
    double P[4];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            P[i + 2 * j] = C[i] * C[j] + C[i + 2] * C[j + 2];
    double total = 0.0;
    for (int t = 0; t < T; ++t) {
        // Predict: a = c + A a, P = A P A' + B B'.
        const double a0 = m.trans_const()[0] + A[0] * a[0] + A[2] * a[1];
        const double a1 = m.trans_const()[1] + A[1] * a[0] + A[3] * a[1];
        a[0] = a0;
        a[1] = a1;
        double AP[4], Pn[4];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                AP[i + 2 * j] = A[i] * P[2 * j] + A[i + 2] * P[1 + 2 * j];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                Pn[i + 2 * j] = AP[i] * A[j] + AP[i + 2] * A[j + 2] + B[i] * B[j] +
                                B[i + 2] * B[j + 2];
        // Update with y_t.
        const double v = m.observations()[t] - m.obs_const()[0] - (Z[0] * a[0] + Z[1] * a[1]);
        const double PZ[2] = {Pn[0] * Z[0] + Pn[2] * Z[1], Pn[1] * Z[0] + Pn[3] * Z[1]};
        const double F = Z[0] * PZ[0] + Z[1] * PZ[1] + s * s;
        total += -0.5 * (std::log(2.0 * M_PI) + std::log(F) + v * v / F);
        a[0] += PZ[0] * v / F;
        a[1] += PZ[1] * v / F;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) P[i + 2 * j] = Pn[i + 2 * j] - PZ[i] * PZ[j] / F;
    }
    return total;
}

TEST(ParticleFilter, AgreesWithTheKalmanFilterOnALinearModel) {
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
        pflik::particle_filter(m.counts, m.view(), loglik.data());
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
        << "mean " << mean << ", variance " << var << ", exact " << exact;
    EXPECT_LT(standard_error, 0.05);  // the test has power
}

}  // namespace
