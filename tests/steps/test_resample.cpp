#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "steps/steps.hpp"

namespace {

// Resamples a cloud of one-row particles whose values are 1..n, and returns
// the values of the new cloud: the ancestors of the points.
std::vector<double> ancestors(const std::vector<double>& weights, double u,
                              std::vector<double>* cum = nullptr,
                              std::vector<double>* points = nullptr) {
    const int n = static_cast<int>(weights.size());
    std::vector<double> particles(n), new_particles(n, -1.0), c(n), s(n);
    for (int j = 0; j < n; ++j) particles[j] = j + 1;
    pflik::detail::systematic_resample(1, n, u, weights.data(), c.data(), s.data(),
                                       particles.data(), new_particles.data());
    if (cum) *cum = c;
    if (points) *points = s;
    return new_particles;
}

TEST(SystematicResample, UnequalWeights) {
    std::vector<double> cum, points;
    EXPECT_EQ(ancestors({0.1, 0.2, 0.3, 0.4}, 0.5, &cum, &points),
              (std::vector<double>{2, 3, 4, 4}));
    EXPECT_EQ(cum, (std::vector<double>{0.1, 0.30000000000000004, 0.6000000000000001, 1.0}));
    EXPECT_EQ(points, (std::vector<double>{0.125, 0.375, 0.625, 0.875}));
}

TEST(SystematicResample, TableOfCases) {
    struct Case {
        std::vector<double> weights;
        double u;
        std::vector<double> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{0.25, 0.25, 0.25, 0.25}, 0.5, {1, 2, 3, 4}},  // cloud unchanged
        {{0.5, 0.5}, 0.0, {1, 1}},                        // a point equal to a sum stays
        {{0, 0, 1, 0}, 0.3, {3, 3, 3, 3}},
        {{0, 0, 1, 0}, 0.0, {1, 3, 3, 3}},                // point 0 selects weight 0
        {{1.0}, 0.999, {1}},
        {{nan, nan, nan}, 0.7, {1, 1, 1}},                // NaN stops the search
    };
    for (const Case& c : cases) EXPECT_EQ(ancestors(c.weights, c.u), c.expected);
}

// Ten weights of 0.1 sum to 0.9999999999999999 and the largest u below 1
// puts the last point at 1.0, above every running sum: it selects the last
// particle and the search stays inside the cloud.
TEST(SystematicResample, PointAboveTheLastSumSelectsTheLastParticle) {
    std::vector<double> cum, points;
    const std::vector<double> got = ancestors(std::vector<double>(10, 0.1), 1.0 - 0x1p-53, &cum, &points);
    ASSERT_LT(cum[9], 1.0);
    ASSERT_EQ(points[9], 1.0);
    EXPECT_EQ(got[9], 10.0);
    // All weight on particle 1 and every later weight zero after rounding:
    // every point above its sum still lands on a particle of the cloud.
    const std::vector<double> tiny = ancestors({0.5, 0.0, 0.0}, 1.0 - 0x1p-53);
    for (double a : tiny) EXPECT_TRUE(a >= 1.0 && a <= 3.0);
    EXPECT_EQ(tiny, (std::vector<double>{1, 3, 3}));
}

TEST(SystematicResample, CopiesWholeColumns) {
    const std::vector<double> weights = {0.0, 1.0};
    const std::vector<double> particles = {1, 2, 3, 4, 5, 6};  // 3 rows, 2 particles
    std::vector<double> new_particles(6), c(2), s(2);
    pflik::detail::systematic_resample(3, 2, 0.5, weights.data(), c.data(), s.data(),
                                       particles.data(), new_particles.data());
    EXPECT_EQ(new_particles, (std::vector<double>{4, 5, 6, 4, 5, 6}));
}

}  // namespace
