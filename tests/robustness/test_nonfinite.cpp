// Non-finite values are results, not faults: they follow IEEE arithmetic
// through every step, and no index leaves its array whatever the weights.
// Arrays here are sized exactly, so the sanitizer build reports any access
// past them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "steps/steps.hpp"
#include "pflik/filter.hpp"
#include "common/model_builder.hpp"
#include "common/same_result.hpp"

namespace {

using pflik::test::OwnedModel;
using pflik::test::same_result;
using pflik::test::show;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kMax = std::numeric_limits<double>::max();
const double kBelowOne = 1.0 - 0x1p-53;

// The ancestor rule written out on its own: one pass, j starts at 1 and
// moves on while the point lies above cum(j), never past n.
std::vector<double> expected_ancestors(const std::vector<double>& cum,
                                       const std::vector<double>& points) {
    const std::size_t n = cum.size();
    std::vector<double> out;
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (j + 1 < n && points[i] > cum[j]) ++j;
        out.push_back(static_cast<double>(j + 1));
    }
    return out;
}

TEST(ResampleBounds, AncestorsStayInTheCloudForAnyWeights) {
    const std::vector<std::vector<double>> weight_sets = {
        {kNaN},
        {0.0},
        {kInf},
        {0.5, kNaN, 0.5},
        {kNaN, 1.0},
        {0.2, 0.2, 0.2, kNaN},
        {kInf, 1.0, 1.0},
        {1.0, -kInf, 1.0},
        {-1.0, -1.0, -1.0},         // running sums fall
        {0.9, -0.8, 0.9, -0.9},     // and rise again
        {0.0, 0.0, 0.0, 0.0},       // every point above every sum
        {kMax, kMax, 0.0},          // sums overflow to +Inf
        {1e-320, 1e-320, 1e-320},   // subnormal sums
        std::vector<double>(10, 0.1),
        std::vector<double>(7, 1.0 / 7.0),
    };
    for (const std::vector<double>& w : weight_sets) {
        for (double u : {0.0, 0x1p-53, 0.5, kBelowOne}) {
            const int n = static_cast<int>(w.size());
            std::vector<double> particles(n), new_particles(n, -1.0), cum(n), points(n);
            for (int j = 0; j < n; ++j) particles[j] = j + 1;
            pflik::detail::systematic_resample(1, n, u, w.data(), cum.data(), points.data(),
                                               particles.data(), new_particles.data());
            const std::string what = "n = " + std::to_string(n) + ", u = " + std::to_string(u) +
                                     ", w[0] = " + std::to_string(w[0]);
            for (double a : new_particles) {
                EXPECT_GE(a, 1.0) << what;
                EXPECT_LE(a, n) << what;
            }
            EXPECT_EQ(new_particles, expected_ancestors(cum, points)) << what;
        }
    }
}

// The cloud a resampling leaves, read back through one-row particles, when
// the running sums are NaN from the first one on: every point keeps
// particle 1.
TEST(ResampleBounds, NaNFirstWeightKeepsParticleOneEverywhere) {
    std::vector<double> w = {kNaN, 0.25, 0.25, 0.5}, particles = {10, 20, 30, 40},
                        out(4), cum(4), points(4);
    pflik::detail::systematic_resample(1, 4, kBelowOne, w.data(), cum.data(), points.data(),
                                       particles.data(), out.data());
    EXPECT_EQ(out, (std::vector<double>{10, 10, 10, 10}));
}

// A model of one state, one quadratic value and two series over five periods,
// whose noise product and data stay well inside double range.
OwnedModel base_model() {
    OwnedModel m = pflik::test::zero_model(17, 8, 1, 1, 2, 5);
    m.trans_const() = {0.1};
    m.trans_matrix() = {0.5};
    m.shock_loading() = {0.4};
    m.obs_const() = {0.0, 0.1};
    m.obs_loading() = {1.0, 0.5, 0.2, -0.3};
    m.obs_noise_scale() = {0.8, 0.0, 0.0, 0.6};
    m.quad_const() = {0.05};
    m.quad_linear() = {0.1, 0.2};
    m.quad_hessian() = {0.05, 0.0, 0.0, 0.1};
    m.observations() = {0.2, -0.1, 0.4, 0.0, 0.3, 0.1, 0.2, -0.2, 0.5, 0.0};
    m.init_mean() = {0.0};
    m.init_chol() = {1.0};
    return m;
}

// Runs twice into result vectors prefilled with different finite values;
// both runs must write every period (a period left alone, or one added
// to, would keep its different start) and agree, NaN as NaN.
std::vector<double> run_checked(const OwnedModel& m, const std::string& what) {
    const std::size_t n = static_cast<std::size_t>(m.counts.n_periods);
    std::vector<double> a(n, 12345.0), b(n, -54321.0);
    pflik::particle_filter(m.counts, m.view(), a.data());
    pflik::particle_filter(m.counts, m.view(), b.data());
    for (std::size_t t = 0; t < n; ++t)
        EXPECT_TRUE(same_result(a[t], b[t]))
            << what << ", period " << t + 1 << ": " << show(a[t]) << " vs " << show(b[t]);
    return a;
}

TEST(NonFiniteFilter, NaNPeriodsFollowFromTheArithmetic) {
    struct Case {
        const char* what;
        std::function<void(OwnedModel&)> edit;
        const char* nan_periods;  // 'n' for a NaN period, '.' for a finite one
    };
    const Case cases[] = {
        {"clean", [](OwnedModel&) {}, "....."},
        // Every residual of period 2 infinite: all log weights -Inf, m = -Inf.
        {"+Inf observation in period 2", [](OwnedModel& m) { m.observations()[1] = kInf; }, ".n..."},
        {"NaN in series 2, period 4", [](OwnedModel& m) { m.observations()[8] = kNaN; }, "...n."},
        // Noise product underflows to 0: log weights +Inf.
        {"underflowing noise product", [](OwnedModel& m) { m.obs_noise_scale() = {1e-200, 0, 0, 1e-200}; }, "nnnnn"},
        // Noise product overflows to +Inf: log weights -Inf.
        {"overflowing noise product", [](OwnedModel& m) { m.obs_noise_scale() = {1e300, 0, 0, 1e300}; }, "nnnnn"},
        {"negative noise product", [](OwnedModel& m) { m.obs_noise_scale() = {-0.8, 0, 0, 0.6}; }, "nnnnn"},
        {"zero noise", [](OwnedModel& m) { m.obs_noise_scale() = {0.0, 0, 0, 0.6}; }, "nnnnn"},
        // Particles that are NaN stay NaN through every transition.
        {"NaN initial mean", [](OwnedModel& m) { m.init_mean() = {kNaN}; }, "nnnnn"},
        {"NaN shock loading", [](OwnedModel& m) { m.shock_loading() = {kNaN}; }, "nnnnn"},
        {"infinite loading", [](OwnedModel& m) { m.obs_loading()[0] = kInf; }, "nnnnn"},
        {"infinite transition constant", [](OwnedModel& m) { m.trans_const() = {kInf}; }, "nnnnn"},
        // The off-diagonal of obs_noise_scale is never read.
        {"NaN off-diagonal noise", [](OwnedModel& m) { m.obs_noise_scale()[1] = kNaN; }, "....."},
    };
    const std::vector<double> clean = run_checked(base_model(), "clean");
    for (const Case& c : cases) {
        OwnedModel m = base_model();
        c.edit(m);
        const std::vector<double> got = run_checked(m, c.what);
        ASSERT_EQ(got.size(), 5u);
        for (std::size_t t = 0; t < 5; ++t) {
            const bool want_nan = c.nan_periods[t] == 'n';
            EXPECT_EQ(std::isnan(got[t]), want_nan) << c.what << ", period " << t + 1 << ": " << got[t];
            if (!want_nan) {
                EXPECT_TRUE(std::isfinite(got[t])) << c.what << ", period " << t + 1;
            }
        }
        // Periods before the first damaged one are untouched.
        if (std::string(c.nan_periods) == ".....") continue;
        for (std::size_t t = 0; t < 5 && c.nan_periods[t] == '.'; ++t) {
            EXPECT_TRUE(same_result(got[t], clean[t])) << c.what << ", period " << t + 1;
        }
    }
}

}  // namespace
