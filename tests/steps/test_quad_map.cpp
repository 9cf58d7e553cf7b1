#include <gtest/gtest.h>

#include <vector>

#include "steps/steps.hpp"

namespace {

// Evaluates the map with fresh scratch.
std::vector<double> map(int n_vars, int n_quad, const std::vector<double>& quad_const,
                        const std::vector<double>& quad_linear,
                        const std::vector<double>& quad_hessian, const std::vector<double>& z) {
    std::vector<double> c(n_quad, -1.0), L(n_quad), P(n_vars * n_quad), Q(n_quad);
    pflik::detail::quad_map(n_vars, n_quad, quad_const.data(), quad_linear.data(),
                            quad_hessian.data(), z.data(), c.data(), L.data(), P.data(),
                            Q.data());
    return c;
}

TEST(QuadMap, QuadraticTermIsNotHalved) {
    EXPECT_EQ(map(1, 1, {1}, {2}, {3}, {2}), std::vector<double>{17});
}

TEST(QuadMap, OffDiagonalEntryGivesTheCrossProduct) {
    // H_1(1, 2) = 1, stored column-major: (1,1), (2,1), (1,2), (2,2).
    EXPECT_EQ(map(2, 1, {0}, {0, 0}, {0, 0, 1, 0}, {2, 3}), std::vector<double>{6});
    // The transposed entry gives the same value.
    EXPECT_EQ(map(2, 1, {0}, {0, 0}, {0, 1, 0, 0}, {2, 3}), std::vector<double>{6});
}

TEST(QuadMap, EachOutputReadsItsOwnRowAndBlock) {
    // Output 1: 1 + (1*z1 + 2*z2) + z1^2; output 2: 10 + (3*z1 + 4*z2) + 5*z2^2.
    const std::vector<double> quad_linear = {1, 3, 2, 4};  // 2 x 2, column-major
    const std::vector<double> quad_hessian = {1, 0, 0, 0,  // H_1
                                              0, 0, 0, 5};  // H_2
    const std::vector<double> z = {2, 3};
    EXPECT_EQ(map(2, 2, {1, 10}, quad_linear, quad_hessian, z),
              (std::vector<double>{1 + (2 + 6) + 4, 10 + (6 + 12) + 45}));
}

TEST(QuadMap, ZeroInputGivesTheConstants) {
    EXPECT_EQ(map(3, 2, {0.25, -4}, std::vector<double>(6, 9.0), std::vector<double>(18, 7.0),
                  {0, 0, 0}),
              (std::vector<double>{0.25, -4}));
}

// The constant and the linear term are added first, the quadratic term last:
// with these magnitudes the other order rounds differently.
TEST(QuadMap, ConstantAndLinearTermAreAddedBeforeTheQuadraticTerm) {
    const double big = 0x1p53;
    const std::vector<double> c = map(1, 1, {big}, {1}, {-1}, {1});
    EXPECT_EQ(c[0], (big + 1.0) + -1.0);
    EXPECT_NE(c[0], big + (1.0 + -1.0));
}

TEST(QuadMap, NoOutputsWritesNothing) {
    double c = 42.0;
    pflik::detail::quad_map(2, 0, nullptr, nullptr, nullptr, std::vector<double>{1, 2}.data(), &c,
                            nullptr, nullptr, nullptr);
    EXPECT_EQ(c, 42.0);
}

}  // namespace
