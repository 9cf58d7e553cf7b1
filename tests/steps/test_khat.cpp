// The Pareto shape estimate of a period's weights: the tail length, the
// value on a degenerate tail (equal weights) against its closed form, the
// shape of Pareto draws recovered, the same bits in any order of the
// weights, and the NaN and infinite cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "steps/khat.hpp"

namespace {

using pflik::detail::gpd_shape;
using pflik::detail::khat_tail_length;
using pflik::detail::period_khat;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// khat of weights with the sum 1 (the plain driver's form).
double khat_of(const std::vector<double>& w, double loglik = 0.0) {
    std::vector<double> scratch;
    return period_khat(w.data(), 1.0, w.size(), loglik, scratch);
}

// The estimate on a constant tail of n, written out: with theta_j c =
// u_j = 1 + (1 - s_j) / 3, s_j = sqrt(m / (j - 1/2)), every log1p(-theta_j
// x_i) is log((s_j - 1) / 3), and k(theta_hat) = log(1 - sum_j u_j v_j).
double constant_tail_khat(int n) {
    const int m = 30 + static_cast<int>(std::floor(std::sqrt(n)));
    std::vector<double> u(m), l(m);
    double top = -INFINITY;
    for (int j = 1; j <= m; ++j) {
        const double s = std::sqrt(m / (j - 0.5));
        const double k = std::log((s - 1.0) / 3.0);
        u[j - 1] = 1.0 + (1.0 - s) / 3.0;
        l[j - 1] = n * (std::log(-u[j - 1] / k) - k - 1.0);
        top = std::max(top, l[j - 1]);
    }
    double total = 0.0, weighted = 0.0;
    for (int j = 0; j < m; ++j) {
        total += std::exp(l[j] - top);
        weighted += u[j] * std::exp(l[j] - top);
    }
    const double k = std::log(1.0 - weighted / total);
    return (n * k + 5.0) / (n + 10.0);
}

TEST(Khat, TailLengthIsTheCeilingOfTheSmallerBound) {
    struct Case {
        std::size_t n, m;
    };
    // N / 5 below N = 225, 3 sqrt(N) above; exact values at 25 and 225.
    const Case cases[] = {{1, 1},     {20, 4},     {21, 5},     {25, 5},       {26, 6},
                          {225, 45},  {226, 46},   {1000, 95},  {10000, 300},  {10001, 301},
                          {200000, 1342}};
    for (const Case& c : cases) EXPECT_EQ(khat_tail_length(c.n), c.m) << "N = " << c.n;
    for (std::size_t n = 1; n < 3000; ++n) {
        const double bound = std::min(n / 5.0, 3.0 * std::sqrt(static_cast<double>(n)));
        ASSERT_EQ(khat_tail_length(n), static_cast<std::size_t>(std::ceil(bound - 1e-12)))
            << "N = " << n;
    }
}

TEST(Khat, EqualWeightsGiveTheConstantTailValue) {
    for (std::size_t n : {21, 25, 100, 1000, 4097, 50000}) {
        const std::vector<double> w(n, 1.0 / static_cast<double>(n));
        const int M = static_cast<int>(khat_tail_length(n));
        const double expected = constant_tail_khat(M);
        EXPECT_NEAR(khat_of(w), expected, 1e-12) << "N = " << n;
        // Any constant tail above its threshold: the same estimate.
        std::vector<double> x(static_cast<std::size_t>(M), 0.37);
        EXPECT_NEAR(gpd_shape(x.data(), x.size()), expected, 1e-12) << "M = " << M;
    }
    // The value itself: a light tail (no spread at all) lies far below 0.5.
    EXPECT_LT(constant_tail_khat(20), 0.0);
}

// Draws of a Pareto of shape k (w = U^-k: the tail of w over any
// threshold is generalized Pareto of shape k). The estimate's standard
// error is about (1 + k) / sqrt(M) (maximum likelihood, M = 1342 here:
// 0.035 to 0.06), its prior pull towards 0.5 below 0.01: four standard
// errors keep the fixed draws far from failing and the three shapes apart.
TEST(Khat, RecoversTheShapeOfParetoDraws) {
    const std::size_t n = 200000;
    std::mt19937_64 rng(27);
    for (double k : {0.3, 0.7, 1.2}) {
        std::vector<double> w(n);
        for (double& x : w) {
            const double u = (static_cast<double>(rng() >> 11) + 0.5) * 0x1p-53;
            x = std::pow(u, -k);
        }
        double sum = 0.0;
        for (double x : w) sum += x;
        for (double& x : w) x /= sum;
        const double se = (1.0 + k) / std::sqrt(1342.0);
        EXPECT_NEAR(khat_of(w), k, 4.0 * se) << "k = " << k;
    }
}

TEST(Khat, SameBitsInAnyOrderOfTheWeights) {
    std::mt19937_64 rng(3);
    std::exponential_distribution<double> e;
    for (std::size_t n : {21, 100, 1000, 33333}) {
        // Repeated values (ties) among distinct ones, unnormalised.
        std::vector<double> w(n);
        for (std::size_t j = 0; j < n; ++j) w[j] = j % 3 == 0 ? 0.75 : std::exp(2.0 * e(rng));
        std::vector<double> scratch;
        double sum = 0.0;
        for (double x : w) sum += x;
        const double first = period_khat(w.data(), sum, n, 1.0, scratch);
        ASSERT_TRUE(std::isfinite(first)) << "N = " << n;
        for (int round = 0; round < 3; ++round) {
            std::shuffle(w.begin(), w.end(), rng);
            const double again = period_khat(w.data(), sum, n, 1.0, scratch);
            ASSERT_EQ(std::memcmp(&first, &again, sizeof first), 0) << "N = " << n;
        }
    }
}

TEST(Khat, NaNAndInfiniteCases) {
    const std::vector<double> flat(100, 0.01);
    EXPECT_TRUE(std::isnan(khat_of(flat, kNaN))) << "NaN contribution";
    EXPECT_TRUE(std::isnan(khat_of(std::vector<double>(20, 0.05)))) << "N = 20: M = 4";
    EXPECT_TRUE(std::isfinite(khat_of(std::vector<double>(21, 1.0 / 21)))) << "N = 21: M = 5";
    std::vector<double> bad = flat;
    bad[7] = kNaN;
    EXPECT_TRUE(std::isnan(khat_of(bad))) << "a NaN weight";
    bad[7] = INFINITY;
    EXPECT_TRUE(std::isnan(khat_of(bad))) << "an infinite weight";
    // 95 weights tie at the threshold, 5 above: 15 of the 20 exceedances
    // are 0, the quartile the grid divides by too.
    std::vector<double> spike(100, 1.0);
    for (int j = 0; j < 5; ++j) spike[j * 17] = 2.0 + j;
    EXPECT_EQ(khat_of(spike), INFINITY);
    // Three ties among the exceedances: a finite estimate.
    for (int j = 0; j < 12; ++j) spike[70 + j] = 1.5 + j * 0.1;
    EXPECT_TRUE(std::isfinite(khat_of(spike)));
}

}  // namespace
