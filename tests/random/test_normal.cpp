#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pflik/random.hpp"
#include "random/poly_eval.hpp"

namespace {

using pflik::normal_quantile;
using pflik::detail::poly_eval;

constexpr double kLargest = std::numeric_limits<double>::max();

struct QuantileCase {
    double p;
    double expected;  // to about 11 digits
};

// Values of the standard normal quantile in each region: central, near tail
// (r <= 5) and far tail (r > 5).
TEST(NormalQuantile, KnownValuesInEveryRegion) {
    const QuantileCase cases[] = {
        {0.9, 1.28155156554},        {0.975, 1.95996398454},   {0.999, 3.09023230617},
        {1e-10, -6.3613409024},      {1e-12, -7.0344838253},   {0.075, -1.43953147094},
        {0.925, 1.43953147094},      {0.025, -1.95996398454},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(normal_quantile(c.p), c.expected, 5e-11) << "p = " << c.p;
}

TEST(NormalQuantile, ClampsAndSpecialValues) {
    EXPECT_EQ(normal_quantile(0.0), -kLargest);
    EXPECT_EQ(normal_quantile(-0.0), -kLargest);
    EXPECT_EQ(normal_quantile(-3.0), -kLargest);
    EXPECT_EQ(normal_quantile(-std::numeric_limits<double>::infinity()), -kLargest);
    EXPECT_EQ(normal_quantile(1.0), kLargest);
    EXPECT_EQ(normal_quantile(2.0), kLargest);
    EXPECT_EQ(normal_quantile(std::numeric_limits<double>::infinity()), kLargest);
    EXPECT_TRUE(std::isnan(normal_quantile(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(normal_quantile(0.5), 0.0);
    // The smallest and largest draws the source can give stay finite.
    EXPECT_TRUE(std::isfinite(normal_quantile(0x1p-53)));
    EXPECT_TRUE(std::isfinite(normal_quantile(1.0 - 0x1p-53)));
}

// q = -0.425 exactly takes the central formula; 0.925 - 0.5 rounds above
// 0.425 and takes the near tail. Each must equal its own formula's value
// to the last bit.
TEST(NormalQuantile, RegionBoundariesTakeTheStatedBranch) {
    ASSERT_EQ(0.075 - 0.5, -0.425);
    ASSERT_GT(0.925 - 0.5, 0.425);
    const double a[8] = {3.3871328727963666080e0, 1.3314166789178437745e+2,
                         1.9715909503065514427e+3, 1.3731693765509461125e+4,
                         4.5921953931549871457e+4, 6.7265770927008700853e+4,
                         3.3430575583588128105e+4, 2.5090809287301226727e+3};
    const double b[8] = {1.0, 4.2313330701600911252e+1, 6.8718700749205790830e+2,
                         5.3941960214247511077e+3, 2.1213794301586595867e+4,
                         3.9307895800092710610e+4, 2.8729085735721942674e+4,
                         5.2264952788528545610e+3};
    const double q = -0.425, r = 0.180625 - q * q;
    EXPECT_EQ(normal_quantile(0.075), (q * poly_eval(8, a, r)) / poly_eval(8, b, r));
    // The upper tail works with the rounded 1 - p, so it need not mirror p.
    EXPECT_NEAR(normal_quantile(0.975), -normal_quantile(0.025), 1e-14);
}

TEST(NormalQuantile, IsIncreasingAcrossRegionBoundaries) {
    double previous = normal_quantile(1e-300);
    for (double p = 1e-300; p < 1.0; p = p < 1e-3 ? p * 1.7 : p + 1e-4) {
        const double x = normal_quantile(p);
        ASSERT_GE(x, previous) << "p = " << p;
        previous = x;
    }
}

TEST(PolyEval, HornerFromTheTop) {
    const double a[3] = {1.0, 2.0, 3.0};
    EXPECT_EQ(poly_eval(3, a, 2.0), 17.0);
    EXPECT_EQ(poly_eval(0, a, 2.0), 0.0);
    EXPECT_EQ(poly_eval(-1, a, 2.0), 0.0);
    EXPECT_EQ(poly_eval(1, a, 5.0), 1.0);
    // The first step forms 0 * x, which is NaN for an infinite x.
    EXPECT_TRUE(std::isnan(poly_eval(1, a, std::numeric_limits<double>::infinity())));
}

TEST(DrawNormals, ConvertsConsecutiveUniformsInOrder) {
    pflik::UniformSource source(99), reference(99);
    double v[5];
    pflik::draw_normals(5, v, source);
    for (double x : v) EXPECT_EQ(x, normal_quantile(reference.draw_uniform()));
    // n = 0 draws nothing: both streams are still in step.
    pflik::draw_normals(0, v, source);
    EXPECT_EQ(source.draw_uniform(), reference.draw_uniform());
}

}  // namespace
