// The library's pruned packer on a rule small enough to work out by hand,
// and what the front ends' conventions change: the positions' base, the
// spelling of g_x's state rows, and the spectral radius they supply.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pflik/error.hpp"
#include "pflik/layout.hpp"
#include "pflik/pruned.hpp"

namespace {

// Two variables, the first the one state, the second observed; one shock
// of variance 4: s^f_t = 0.5 s^f_{t-1} + u_t, P = 4 / (1 - 0.25) = 16/3.
struct SmallRule {
    std::vector<double> g_x{0.5, 0.2}, g_u{1.0, 0.3}, g_xx{0.4, -0.2}, g_xu{0.1, 0.7};
    std::vector<double> g_uu{0.6, 0.8}, g_ss{0.02, -0.04}, ybar{1.0, 3.0};
    std::vector<double> state_idx{1}, obs_idx{2}, sigma{4.0}, meas_sd{0.05};
    std::vector<double> observations{3.1, 2.9, 3.0}, seed{7}, n_particles{100};

    pflik::PrunedFields fields() const {
        pflik::PrunedFields f;
        f.g_x = {g_x.data(), {2, 1}};
        f.g_u = {g_u.data(), {2, 1}};
        f.g_xx = {g_xx.data(), {2, 1}};
        f.g_xu = {g_xu.data(), {2, 1}};
        f.g_uu = {g_uu.data(), {2, 1}};
        f.g_ss = {g_ss.data(), {2, 1}};
        f.ybar = {ybar.data(), {2, 1}};
        f.state_idx = {state_idx.data(), {1, 1}};
        f.obs_idx = {obs_idx.data(), {1, 1}};
        f.Sigma = {sigma.data(), {1, 1}};
        f.meas_sd = {meas_sd.data(), {1, 1}};
        f.observations = {observations.data(), {3, 1}};
        f.seed = {seed.data(), {1, 1}};
        f.n_particles = {n_particles.data(), {1, 1}};
        return f;
    }
};

pflik::PrunedConventions octave_like(int* calls = nullptr) {
    pflik::PrunedConventions c;
    c.spectral_radius = [calls](const double* a, std::int64_t n) {
        if (calls) ++*calls;
        return n == 1 ? std::fabs(a[0]) : 0.0;
    };
    return c;
}

TEST(PackPruned, TheBlocksOfASmallRuleAreTheModelWrittenOut) {
    const SmallRule rule;
    int calls = 0;
    const std::vector<double> v = pflik::pack_pruned(rule.fields(), octave_like(&calls));
    EXPECT_EQ(calls, 1);
    const pflik::Unpacked u = pflik::unpack(v.data(), static_cast<std::int64_t>(v.size()));
    ASSERT_TRUE(u.ok) << u.message;
    EXPECT_EQ(u.counts.seed, 7);
    EXPECT_EQ(u.counts.n_particles, 100);
    EXPECT_EQ(u.counts.n_states, 2);  // x = (s^f_{t-1}; u_t)
    EXPECT_EQ(u.counts.n_quad, 2);    // c = (s^s_t; m_t)
    EXPECT_EQ(u.counts.n_periods, 3);
    EXPECT_EQ(static_cast<std::int64_t>(v.size()), u.required_length);
    const pflik::Model& m = u.model;
    EXPECT_EQ(std::vector<double>(m.trans_matrix, m.trans_matrix + 4),
              (std::vector<double>{0.5, 0.0, 1.0, 0.0}));
    EXPECT_EQ(std::vector<double>(m.shock_loading, m.shock_loading + 4),
              (std::vector<double>{0.0, 0.0, 0.0, 2.0}));
    EXPECT_EQ(m.quad_const[0], 0.01);
    EXPECT_EQ(m.quad_const[1], 3.0 + -0.02);
    // z = (s^s_{t-1}, m_{t-1}, s^f_{t-1}, u_t): m's row reads g_x on s^s and s^f, g_u on u.
    EXPECT_EQ(std::vector<double>(
                  {m.quad_linear[1], m.quad_linear[3], m.quad_linear[5], m.quad_linear[7]}),
              (std::vector<double>{0.2, 0.0, 0.2, 0.3}));
    const double* h_m = m.quad_hessian + 16;  // the block of m, 4 x 4
    EXPECT_EQ(h_m[2 + 2 * 4], -0.1);          // 1/2 g_xx on s^f s^f
    EXPECT_EQ(h_m[2 + 3 * 4], 0.7);           // g_xu on s^f u
    EXPECT_EQ(h_m[3 + 3 * 4], 0.4);           // 1/2 g_uu on u u
    EXPECT_EQ(h_m[3 + 2 * 4], 0.0);
    EXPECT_NEAR(m.init_chol[0], std::sqrt(16.0 / 3.0), 1e-15);
    EXPECT_EQ(m.init_chol[3], 2.0);
    EXPECT_EQ(m.obs_noise_scale[0], 0.05);
    EXPECT_EQ(m.observations[2], 3.0);
}

std::string message_of(const SmallRule& rule, const pflik::PrunedConventions& c) {
    try {
        pflik::pack_pruned(rule.fields(), c);
    } catch (const pflik::Error& e) {
        return std::string(e.identifier()) + " " + e.what();
    }
    return "packed";
}

TEST(PackPruned, TheConventionsChangeOnlyThePositionsAndTheSpelling) {
    SmallRule rule;
    rule.obs_idx = {3};
    pflik::PrunedConventions python = octave_like();
    python.base = 0;
    python.state_rows = "g_x[state_idx, :]";
    EXPECT_EQ(message_of(rule, octave_like()),
              "pflik:pack:badValue obs_idx must hold integers from 1 to 2 (rows of g_x), got 3 "
              "at element 1 (1-based)");
    EXPECT_EQ(message_of(rule, python),
              "pflik:pack:badValue obs_idx must hold integers from 0 to 1 (rows of g_x), got 3 "
              "at element 0 (0-based)");
    rule = SmallRule();
    rule.g_x[0] = 1.0;
    EXPECT_EQ(message_of(rule, pflik::PrunedConventions()),
              "pflik:internal pack_pruned was given no spectral_radius");
    rule.state_idx = {0};
    rule.obs_idx = {1};
    EXPECT_EQ(message_of(rule, python),
              "pflik:pack:notStationary g_x[state_idx, :] has spectral radius 1 (at least 1 - "
              "1e-10): the first-order states have no stationary distribution");
}

TEST(PackPruned, WithoutAStateTheRadiusIsNotAsked) {
    SmallRule rule;
    rule.state_idx.clear();
    rule.g_xx.clear();
    rule.g_xu.clear();
    pflik::PrunedFields f = rule.fields();
    f.g_x.dims = {2, 0};
    f.state_idx.dims = {0, 0};
    f.g_xx.dims = {2, 0};
    f.g_xu.dims = {2, 0};
    const std::vector<double> v = pflik::pack_pruned(f, pflik::PrunedConventions());
    EXPECT_EQ(v[2], 1.0);  // n_states = n_e
    EXPECT_EQ(v[3], 1.0);  // n_quad = n_obs
}

}  // namespace
