#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/random.hpp"
#include "common/filter_outputs.hpp"
#include "common/model_builder.hpp"
#include "common/same_result.hpp"

namespace {

using pflik::test::bits;
using pflik::test::OwnedModel;
using pflik::test::same_result;
using pflik::test::same_values;
using pflik::test::zero_model;

// -ln(2 pi) / 2: the log of the standard normal density at its mean.
const double kLogDensityAtMean = -0.5 * std::log(2.0 * 3.141592653589793);

std::vector<double> run(const OwnedModel& m, double fill = 0.0) {
    std::vector<double> loglik(static_cast<std::size_t>(m.counts.n_periods), fill);
    pflik::particle_filter(m.counts, m.view(), loglik.data());
    return loglik;
}

std::vector<std::uint64_t> run_bits(const OwnedModel& m) {
    std::vector<std::uint64_t> out;
    for (double x : run(m)) out.push_back(bits(x));
    return out;
}

// A nonlinear model: 2 states, 2 quadratic values, 2 series, 6 periods.
OwnedModel nonlinear_model(std::int32_t n_particles = 25) {
    OwnedModel m = zero_model(42, n_particles, 2, 2, 2, 6);
    m.trans_const() = {0.1, -0.2};
    m.trans_matrix() = {0.7, 0.1, -0.2, 0.5};
    m.shock_loading() = {0.3, 0.05, 0.0, 0.2};
    m.obs_const() = {0.05, -0.1};
    m.obs_loading() = {1.0, 0.0, 0.5, 1.0, 1.0, 0.2, 0.0, 0.8};
    m.obs_noise_scale() = {0.4, 99.0, 99.0, 0.6};  // off-diagonal never read
    m.quad_const() = {0.01, -0.02};
    m.quad_linear() = {0.3, 0.0, 0.0, 0.2, 0.1, 0.05, -0.1, 0.1};
    for (std::size_t i = 0; i < m.quad_hessian().size(); ++i)
        m.quad_hessian()[i] = 0.05 * std::sin(1.0 + static_cast<double>(i));
    m.observations() = {0.3, 0.1, -0.4, 0.8, 0.2, -0.1, 0.5, -0.3, 0.0, 0.6, 0.4, -0.2};
    m.init_mean() = {0.2, -0.1};
    m.init_chol() = {0.5, 0.1, 0.0, 0.4};
    return m;
}

// A fixed nonlinear model and seed pin the random stream and every sum.
// The values were cross-checked bit for bit against an independent
// implementation of the filter and its generator.
TEST(ParticleFilter, GoldenOutput) {
    const std::uint64_t golden[6] = {0xbffed5f3442ecaf4ULL, 0xbff8619d48768c95ULL,
                                     0xc00137c6b9396439ULL, 0xc00215aa92b8ab48ULL,
                                     0xbffb940fa283c033ULL, 0xbff5389a91cd7622ULL};
    const std::vector<std::uint64_t> got = run_bits(nonlinear_model());
    ASSERT_EQ(got.size(), 6u);
    for (int t = 0; t < 6; ++t) EXPECT_EQ(got[t], golden[t]) << "period " << t + 1;
}

TEST(ParticleFilter, EqualInputsGiveEqualBitsWhateverRanBefore) {
    const OwnedModel m = nonlinear_model();
    const std::vector<double> first = run(m);
    OwnedModel other = nonlinear_model(7);
    other.counts.seed = 3;
    run(other);
    EXPECT_TRUE(same_values(run(m), first));
    // loglik is output only: what it held on entry does not matter (the
    // results are finite, so an unwritten NaN would show).
    for (double x : first) ASSERT_TRUE(std::isfinite(x));
    EXPECT_TRUE(same_values(run(m, std::numeric_limits<double>::quiet_NaN()), first));
}

// One particle, one state, x_t = e_t and y_t observed with unit noise:
// loglik(t) = -(0 + ln(2 pi)/2) - 0.5 (y_t - e_t)^2 exactly, where e_t is
// the normal deviate of draw 2t of the stream (draw 1 makes the initial
// cloud, draw 2t + 1 resamples period t).
TEST(ParticleFilter, PeriodsTakeTheirDrawsInStreamOrder) {
    OwnedModel m = zero_model(-11, 1, 1, 0, 1, 5);
    m.shock_loading() = {1.0};
    m.obs_loading() = {1.0};
    m.init_chol() = {1.0};
    m.observations() = {0.5, -1.0, 2.0, 0.0, 0.25};
    const std::vector<double> got = run(m);
    pflik::UniformSource stream(-11);
    stream.draw_uniform();
    for (int t = 0; t < 5; ++t) {
        const double e = pflik::normal_quantile(stream.draw_uniform());
        stream.draw_uniform();
        const double r = m.observations()[t] - e;
        EXPECT_EQ(got[t], kLogDensityAtMean - (r * r) * 0.5) << "period " << t + 1;
    }
}

// When the starting cloud does not matter (trans_matrix = 0, no quadratic
// block), a zero init_chol must still consume its draws: the results then
// equal those with any other factor.
TEST(ParticleFilter, ZeroFactorsStillDraw) {
    OwnedModel a = zero_model(8, 10, 2, 0, 1, 4);
    a.shock_loading() = {1.0, 0.3, 0.0, 1.0};
    a.obs_loading() = {1.0, 1.0};
    a.observations() = {0.1, 0.7, -0.3, 1.5};
    OwnedModel b = a;
    b.init_chol() = {2.0, 0.0, 1.0, 3.0};
    EXPECT_TRUE(same_values(run(a), run(b)));

    // One more particle moves the stream position of every later draw, so
    // every period changes, not only the precision.
    OwnedModel c = nonlinear_model(25), d = nonlinear_model(26);
    const std::vector<double> lc = run(c), ld = run(d);
    for (int t = 0; t < 6; ++t) EXPECT_NE(lc[t], ld[t]) << "period " << t + 1;
}

// The quadratic block carries its own previous value: with c_t = 1 + c_{t-1}
// and the quadratic value observed without error, every period's log
// likelihood is the same known density.
TEST(ParticleFilter, QuadraticBlockFeedsItsOwnUpdate) {
    OwnedModel m = zero_model(1, 3, 1, 1, 1, 4);
    m.quad_const() = {1.0};
    m.quad_linear() = {1.0, 0.0};
    m.obs_loading() = {1.0, 0.0};
    m.shock_loading() = {1.0};
    m.observations() = {2.0, 3.0, 4.0, 5.0};  // the block is t + 1 after period t
    for (double ll : run(m)) EXPECT_EQ(ll, kLogDensityAtMean);
}

TEST(ParticleFilter, ZeroPeriodsWriteNothing) {
    OwnedModel m = nonlinear_model();
    m.counts.n_periods = 0;
    m.observations().clear();
    double sentinel = 123.0;
    pflik::particle_filter(m.counts, m.view(), &sentinel);
    EXPECT_EQ(sentinel, 123.0);
    m.counts.n_particles = 0;
    pflik::particle_filter(m.counts, m.view(), &sentinel);
    EXPECT_EQ(sentinel, 123.0);
}

TEST(ParticleFilter, NoObservedSeriesGiveZeroContributions) {
    OwnedModel m = zero_model(5, 4, 2, 1, 0, 3);
    m.init_chol() = {1, 0, 0, 1};
    for (double ll : run(m)) EXPECT_EQ(bits(ll), bits(0.0));
}

TEST(ParticleFilter, NonFiniteDataFlowIntoTheResult) {
    OwnedModel m = nonlinear_model();
    m.observations()[2] = std::numeric_limits<double>::quiet_NaN();  // period 3, series 1
    const std::vector<double> got = run(m);
    const std::vector<double> clean = run(nonlinear_model());
    EXPECT_TRUE(same_result(got[0], clean[0]));
    EXPECT_TRUE(same_result(got[1], clean[1]));
    EXPECT_TRUE(std::isnan(got[2]));
    // After a NaN period the cloud is N copies of particle 1; later
    // periods are finite again.
    EXPECT_TRUE(std::isfinite(got[3]));

    OwnedModel z = nonlinear_model();
    z.obs_noise_scale()[0] = 0.0;
    EXPECT_TRUE(std::isnan(run(z)[0]));
}

TEST(ParticleFilter, RejectsCountsThatBreakItsPreconditions) {
    OwnedModel m = nonlinear_model();
    std::vector<double> loglik(6);
    struct Case {
        void (*edit)(pflik::Counts&);
        const char* identifier;
    };
    const Case cases[] = {
        {[](pflik::Counts& k) { k.n_particles = 0; }, "pflik:noParticles"},
        {[](pflik::Counts& k) { k.n_obs = -1; }, "pflik:badCounts"},
        {[](pflik::Counts& k) { k.n_vars = 5; }, "pflik:badCounts"},
        {[](pflik::Counts& k) { k.n_particles = 2147483647; }, "pflik:outOfMemory"},
    };
    for (const Case& c : cases) {
        pflik::Counts k = m.counts;
        c.edit(k);
        try {
            pflik::particle_filter(k, m.view(), loglik.data());
            ADD_FAILURE() << "accepted " << c.identifier;
        } catch (const pflik::Error& e) {
            EXPECT_STREQ(e.identifier(), c.identifier) << e.what();
        }
    }
}

}  // namespace
