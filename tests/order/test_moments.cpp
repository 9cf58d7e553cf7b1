// The moments that standardise the coordinates, in every layout.
#include "order/moments.hpp"
#include "order/clouds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

using pflik::detail::CloudView;
using pflik::detail::coordinate_moments;
using pflik::test::batched_layout;
using pflik::test::Cloud;
using pflik::test::kInf;
using pflik::test::kNaN;

// The moments skip values that are not finite; a row without a finite
// value has NaN moments, and all its particles share cell 0.
TEST(CoordinateMoments, CountOnlyFiniteValues) {
    const Cloud cloud{4, 2, {1.0, kNaN, kInf, kNaN, 3.0, -kInf, 2.0, kNaN}};
    double mean[2], scale[2], squares[2];
    pflik::detail::coordinate_moments(cloud.view(), 0, 2, mean, scale, squares);
    EXPECT_EQ(mean[0], 2.0);
    EXPECT_EQ(scale[0], std::sqrt(2.0 / 3.0));
    EXPECT_TRUE(std::isnan(mean[1]));
    EXPECT_TRUE(std::isnan(scale[1]));
}

// The moments of every layout are those of the definition summed in
// particle order over the finite values, bit for bit, with rows of
// infinities, NaN, -0 and values whose sum depends on the order.
TEST(CoordinateMoments, EveryLayoutFollowsTheDefinition) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal;
    for (std::size_t d : {1u, 2u, 5u, 16u}) {
        for (std::size_t n : {1u, 3u, 37u, 200u}) {
            Cloud plain{n, d, std::vector<double>(n * d)};
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t r = 0; r < d; ++r) {
                    const std::uint64_t u = rng() % 16;
                    double v = normal(rng) * std::ldexp(1.0, static_cast<int>(rng() % 60) - 30);
                    if (u == 0) v = kNaN;
                    if (u == 1) v = j % 2 == 0 ? kInf : -kInf;
                    if (u == 2) v = -0.0;
                    if (r == 1) v = kNaN;  // a row without a finite value
                    plain.x[j * d + r] = v;
                }
            }
            std::vector<double> want_m(d), want_s(d);
            for (std::size_t r = 0; r < d; ++r) {
                double sum = 0.0, count = 0.0, sq = 0.0;
                for (std::size_t j = 0; j < n; ++j) {
                    const double v = plain.x[j * d + r];
                    if (std::isfinite(v)) {
                        sum += v;
                        count += 1.0;
                    }
                }
                want_m[r] = sum / count;
                for (std::size_t j = 0; j < n; ++j) {
                    const double v = plain.x[j * d + r];
                    if (std::isfinite(v)) sq += (v - want_m[r]) * (v - want_m[r]);
                }
                want_s[r] = std::sqrt(sq / count);
            }
            for (std::size_t lanes : {1u, 2u, 3u, 4u, 8u}) {
                const std::vector<double> x = batched_layout(plain, lanes);
                std::vector<double> m(d), s(d), q(d);
                coordinate_moments(CloudView{x.data(), n, d, lanes}, 0, d, m.data(), s.data(),
                                   q.data());
                for (std::size_t r = 0; r < d; ++r) {
                    std::uint64_t a, b, c, e;
                    std::memcpy(&a, &m[r], 8);
                    std::memcpy(&b, &want_m[r], 8);
                    std::memcpy(&c, &s[r], 8);
                    std::memcpy(&e, &want_s[r], 8);
                    EXPECT_EQ(a, b) << "mean, d " << d << ", n " << n << ", lanes " << lanes << ", row " << r;
                    EXPECT_EQ(c, e) << "scale, d " << d << ", n " << n << ", lanes " << lanes << ", row " << r;
                }
            }
        }
    }
}

}  // namespace
