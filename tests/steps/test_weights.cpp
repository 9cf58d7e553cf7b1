// The Gaussian log weight of a particle and a period's log-likelihood from
// the log weights, against the normal density written out and a table of
// known values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "steps/steps.hpp"

namespace {

using pflik::detail::gauss_constant;
using pflik::detail::log_noise_det;
using pflik::detail::particle_log_weight;
using pflik::detail::period_loglik;

const double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double log_weight(int n_vars, int n_obs, const std::vector<double>& x,
                  const std::vector<double>& obs_row, const std::vector<double>& obs_const,
                  const std::vector<double>& obs_loading, const std::vector<double>& noise) {
    std::vector<double> loading(n_obs), residual(n_obs);
    return particle_log_weight(n_vars, n_obs, x.data(), obs_row.data(), obs_const.data(),
                               obs_loading.data(), noise.data(),
                               log_noise_det(n_obs, noise.data()), gauss_constant(n_obs),
                               loading.data(), residual.data());
}

// The log density of N(mean, sd^2) at y, written out.
double log_normal(double y, double mean, double sd) {
    const double z = (y - mean) / sd;
    return -0.5 * z * z - std::log(sd) - 0.5 * std::log(2.0 * kPi);
}

// n series: n halves of ln(2 pi), within the rounding of the product.
TEST(GaussConstant, IsHalfTheLogOfTwoPiPerSeries) {
    EXPECT_EQ(gauss_constant(0), 0.0);
    EXPECT_EQ(gauss_constant(1), 0.5 * std::log(2.0 * kPi));
    EXPECT_EQ(gauss_constant(2), std::log(2.0 * kPi));
    for (int n : {3, 4, 7, 10, 1000, 2147483647}) {
        const double want = n * -std::log(1.0 / std::sqrt(2.0 * kPi));
        EXPECT_NEAR(gauss_constant(n), want, 4e-16 * want) << n << " series";
    }
}

TEST(ParticleLogWeight, GaussianDensityValues) {
    // The standard normal at 0, and N(1, 2^2) at 3 (z = 1): known values.
    EXPECT_EQ(log_weight(1, 1, {0}, {0}, {0}, {0}, {1}), log_normal(0.0, 0.0, 1.0));
    EXPECT_EQ(log_weight(1, 1, {0}, {0}, {0}, {0}, {1}), -0.9189385332046727);
    EXPECT_EQ(log_weight(1, 1, {7}, {3}, {1}, {0}, {2}), -2.112085713764618);
    EXPECT_NEAR(log_weight(1, 1, {7}, {3}, {1}, {0}, {2}), log_normal(3.0, 1.0, 2.0), 1e-15);
    // Two series are independent: the sum of their log densities.
    EXPECT_NEAR(log_weight(1, 2, {0}, {0.5, -4.0}, {1.0, 2.0}, {0, 0}, {0.25, 3.0}),
                log_normal(0.5, 1.0, 0.25) + log_normal(-4.0, 2.0, 3.0), 1e-14);
    EXPECT_EQ(log_weight(3, 0, {1, 2, 3}, {}, {}, {}, {}), 0.0);
}

// Column k of obs_loading meets row k of the particle, quadratic block first.
TEST(ParticleLogWeight, LoadingColumnsFollowTheParticleRows) {
    const std::vector<double> x = {3, 5};  // quadratic block 3, state 5
    EXPECT_EQ(log_weight(2, 1, x, {3}, {0}, {1, 0}, {1}), log_normal(3.0, 3.0, 1.0));
    EXPECT_EQ(log_weight(2, 1, x, {3}, {0}, {0, 1}, {1}), log_normal(3.0, 5.0, 1.0));
}

// The determinant is one logarithm of the product, which underflows here.
TEST(ParticleLogWeight, UnderflowingNoiseProductGivesInfiniteWeight) {
    EXPECT_EQ(log_weight(1, 2, {0}, {0, 0}, {0, 0}, {0, 0}, {1e-200, 1e-200}), kInf);
    EXPECT_EQ(log_noise_det(2, std::vector<double>{1e-200, 1e-200}.data()), -kInf);
}

TEST(PeriodLoglik, LastDigitFollowsTheOrderOfTheSum) {
    std::vector<double> lw = {0.0, 1.0986122886681098}, w(2);
    EXPECT_EQ(period_loglik(2, lw.data(), w.data()), 0.6931471805599454);
    EXPECT_EQ(w[0], 0.25);
    EXPECT_EQ(w[1], 0.75);
    EXPECT_EQ(lw[1], 0.0);  // left shifted by the maximum
}

TEST(PeriodLoglik, EqualLogWeightsGiveThatValueExactly) {
    for (int n : {1, 3, 7, 1000}) {
        std::vector<double> lw(n, -3.25), w(n);
        EXPECT_EQ(period_loglik(n, lw.data(), w.data()), -3.25);
        for (double x : w) EXPECT_EQ(x, 1.0 / n);
    }
}

TEST(PeriodLoglik, NonFiniteLogWeights) {
    struct Case {
        std::vector<double> lw;
        bool result_nan;
    };
    const Case cases[] = {
        {{0.0, kNaN, -1.0}, true},   // a NaN among finite ones
        {{kInf, 0.0}, true},         // m = +Inf
        {{-kInf, -kInf}, true},      // m stays -Inf
        {{kNaN, kNaN}, true},        // m stays -Inf
        {{-kInf, 0.0}, false},       // -Inf beside a finite maximum is harmless
    };
    for (const Case& c : cases) {
        std::vector<double> lw = c.lw, w(lw.size());
        const double ll = period_loglik(static_cast<int>(lw.size()), lw.data(), w.data());
        EXPECT_EQ(std::isnan(ll), c.result_nan);
        for (double x : w) EXPECT_EQ(std::isnan(x), c.result_nan);
    }
    std::vector<double> lw = {-kInf, 0.0}, w(2);
    EXPECT_EQ(period_loglik(2, lw.data(), w.data()), 0.0 - std::log(2.0));
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 1.0);
}

}  // namespace
