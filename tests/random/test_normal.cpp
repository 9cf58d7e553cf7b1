#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "pflik/random.hpp"
#include "random/poly_eval.hpp"

namespace {

using pflik::normal_quantile;
using pflik::detail::poly_eval;

constexpr double kLargest = std::numeric_limits<double>::max();

// Distance of a from b in units in the last place: the number of doubles
// between them (both finite and of one sign).
std::int64_t ulps_between(double a, double b) {
    std::int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return ia > ib ? ia - ib : ib - ia;
}

// The true quantiles of these doubles p, rounded to the nearest double,
// from an independent computation: mpmath 1.3 at 80 significant digits,
// solving Phi(x) = p by Newton's method on log(erfc(-x / sqrt 2) / 2)
// with p taken as its exact binary value (and 1 - p, exact, above 0.5),
// each root checked to a relative residual below 1e-60. They agree with
// published values (Phi^-1(0.975) = 1.959963984540054, Phi^-1(1e-10) =
// -6.361340902404056). AS 241 is accurate to about 1e-16, so a few ulps
// is the tolerance; a wrong coefficient or a branch taken in the wrong
// region misses it.
TEST(NormalQuantile, MatchesHighPrecisionValuesToAFewUlps) {
    struct Case {
        double p;
        double quantile;
    };
    const Case cases[] = {
        // Central region |p - 0.5| <= 0.425.
        {0.5, 0.0},
        {0.6, 0.2533471031357997},
        {0.42, -0.20189347914185088},
        {0.3, -0.5244005127080408},
        {0.75, 0.6744897501960817},
        {0.9, 1.2815515655446006},
        {0.975, 1.9599639845400538},
        {0.025, -1.9599639845400543},
        // Its lower edge: 0.075 - 0.5 is exactly -0.425 (central), the
        // double below it is in the near tail; 0.925 - 0.5 rounds above
        // 0.425 (near tail), the double below it is central.
        {0.075, -1.439531470938456},
        {0x1.3333333333332p-4, -1.4395314709384561},
        {0x1.3333333333334p-4, -1.439531470938456},
        {0.925, 1.4395314709384561},
        {0x1.d999999999999p-1, 1.4395314709384555},
        {0x1.d99999999999bp-1, 1.439531470938457},
        // Near tail, r = sqrt(-ln min(p, 1 - p)) <= 5.
        {0.999, 3.090232306167813},
        {0.001, -3.0902323061678136},
        {0.01, -2.326347874040841},
        {0.99, 2.3263478740408408},
        {1e-05, -4.264890793922825},
        {0.99999, 4.264890793923841},
        {1e-10, -6.361340902404057},
        // About exp(-25), and the two neighbours where r passes 5 with
        // glibc's log: the first has r = 5.000000000000001 (far tail), the
        // second r = 5 (near tail).
        {0x1.e8a37a45fc32ep-37, -6.657904643501103},
        {0x1.e8a37a45fc300p-37, -6.657904643501104},
        {0x1.e8a37a45fc301p-37, -6.657904643501104},
        // Far tail, r > 5, down to the smallest subnormal, and the
        // source's extreme draws 2^-53 and 1 - 2^-53.
        {1e-12, -7.034483825301132},
        {1e-20, -9.262340089798407},
        {1e-100, -21.273453560965326},
        {1e-300, -37.0470962993612},
        {2.2250738585072014e-308, -37.5193793471445},
        {4.9406564584124654e-324, -38.467405617144344},
        {0x1p-53, -8.209536151601387},
        {1.0 - 0x1p-53, 8.209536151601387},
    };
    // The region edges as the comments above place them.
    ASSERT_EQ(0.075 - 0.5, -0.425);
    ASSERT_GT(0.925 - 0.5, 0.425);
    for (const Case& c : cases) {
        const double got = normal_quantile(c.p);
        if (c.quantile == 0.0) {
            EXPECT_EQ(got, 0.0) << "p = " << c.p;
            continue;
        }
        EXPECT_LE(ulps_between(got, c.quantile), 4)
            << "p = " << c.p << ": " << got << " vs " << c.quantile;
    }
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
