#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pflik/call.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"
#include "common/model_builder.hpp"

namespace {

using pflik::unpack;
using pflik::Unpacked;

// A vector whose element at position p (1-based) is p, with the given
// header; the views then tell at which position each block starts.
std::vector<double> numbered(std::vector<double> header, std::size_t length) {
    std::vector<double> v(length);
    for (std::size_t i = 0; i < length; ++i) v[i] = static_cast<double>(i + 1);
    for (std::size_t i = 0; i < header.size(); ++i) v[i] = header[i];
    return v;
}

TEST(Unpack, BlocksStartWhereTheLayoutPutsThem) {
    // n_states 2, n_quad 1, n_obs 2, n_periods 3: required length 53.
    const std::vector<double> v = numbered({0, 5, 2, 1, 2, 3}, 53);
    const Unpacked in = unpack(v.data(), 53);
    ASSERT_TRUE(in.ok) << in.message;
    EXPECT_EQ(in.counts.n_vars, 3);
    const pflik::Model& m = in.model;
    const double* starts[12] = {m.trans_const, m.trans_matrix, m.shock_loading, m.obs_const,
                                m.obs_loading, m.obs_noise_scale, m.quad_const, m.quad_linear,
                                m.quad_hessian, m.observations, m.init_mean, m.init_chol};
    const double expected[12] = {7, 9, 13, 17, 19, 25, 29, 30, 33, 42, 48, 50};
    for (int b = 0; b < 12; ++b) EXPECT_EQ(*starts[b], expected[b]) << pflik::kBlockNames[b];
    // observations is n_periods x n_obs, column-major: (2,1) at 43, (1,2) at 45.
    EXPECT_EQ(m.observations[1], 43.0);
    EXPECT_EQ(m.observations[0 + 1 * 3], 45.0);
    EXPECT_EQ(unpack(v.data(), 52).identifier, "pflik:shortInput");
}

TEST(Unpack, RequiredLengthsOfOtherShapes) {
    struct Case {
        std::vector<double> header;
        std::int64_t required;
        int block;
        double start;
    };
    const Case cases[] = {
        {{0, 1, 3, 2, 1, 10}, 118, 8, 47},  // quad_hessian at 47..96
        {{0, 1, 1, 0, 1, 5}, 19, 9, 13},     // no quadratic block
        {{0, 1, 0, 0, 0, 0}, 6, 11, 7},      // nothing but the header
    };
    for (const Case& c : cases) {
        pflik::Counts k;
        k.n_states = static_cast<std::int32_t>(c.header[2]);
        k.n_quad = static_cast<std::int32_t>(c.header[3]);
        k.n_obs = static_cast<std::int32_t>(c.header[4]);
        k.n_periods = static_cast<std::int32_t>(c.header[5]);
        k.n_vars = k.n_states + k.n_quad;
        const pflik::BlockSizes sizes = pflik::block_sizes(k);
        ASSERT_TRUE(sizes.ok);
        EXPECT_EQ(sizes.required_length, c.required);
        const std::vector<double> v = numbered(c.header, static_cast<std::size_t>(c.required) + 1);
        const Unpacked in = unpack(v.data(), c.required);
        ASSERT_TRUE(in.ok) << in.message;
        const double* starts[12] = {
            in.model.trans_const, in.model.trans_matrix, in.model.shock_loading,
            in.model.obs_const, in.model.obs_loading, in.model.obs_noise_scale,
            in.model.quad_const, in.model.quad_linear, in.model.quad_hessian,
            in.model.observations, in.model.init_mean, in.model.init_chol};
        EXPECT_EQ(starts[c.block] - v.data() + 1, c.start);
    }
}

TEST(Unpack, HeaderTruncatesTowardZeroAndExtraElementsAreIgnored) {
    std::vector<double> v = numbered({-7.8, 4.9, 1.99, 0.5, -0.5, 2.7}, 100);
    const Unpacked in = unpack(v.data(), 100);
    ASSERT_TRUE(in.ok) << in.message;
    EXPECT_EQ(in.counts.seed, -7);
    EXPECT_EQ(in.counts.n_particles, 4);
    EXPECT_EQ(in.counts.n_states, 1);
    EXPECT_EQ(in.counts.n_quad, 0);
    EXPECT_EQ(in.counts.n_obs, 0);
    EXPECT_EQ(in.counts.n_periods, 2);
    EXPECT_EQ(in.model.init_chol - v.data(), 6 + 1 + 1 + 1 + 0 + 0 + 0 + 0 + 0 + 0 + 0 + 1);
}

struct Rejection {
    const char* what;
    std::vector<double> v;
    const char* identifier;
    const char* in_message;  // a value the message must name
};

TEST(Unpack, RejectsMalformedInputBeforeReadingPastIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Rejection cases[] = {
        {"empty", {}, "pflik:shortInput", "0 elements"},
        {"five values", {1, 1, 0, 0, 0}, "pflik:shortInput", "5 elements"},
        {"NaN seed", {nan, 1, 0, 0, 0, 0}, "pflik:badHeader", "NaN"},
        {"infinite count", {0, inf, 0, 0, 0, 0}, "pflik:badHeader", "Inf"},
        {"-Inf count", {0, 1, 0, 0, 0, -inf}, "pflik:badHeader", "-Inf"},
        {"2^31", {0, 2147483648.0, 0, 0, 0, 0}, "pflik:badHeader", "2147483648"},
        {"-2^31 - 1", {-2147483649.0, 1, 0, 0, 0, 0}, "pflik:badHeader", "-2147483649"},
        {"1e300", {0, 1, 0, 1e300, 0, 0}, "pflik:badHeader", "1.0000000000000001e+300"},
        {"negative particles", {0, -1, 0, 0, 0, 0}, "pflik:negativeCount", "n_particles is -1"},
        {"negative states", {0, 1, -3, 0, 0, 0}, "pflik:negativeCount", "n_states is -3"},
        {"negative quad", {0, 1, 0, -1, 0, 0}, "pflik:negativeCount", "n_quad"},
        {"negative obs", {0, 1, 0, 0, -2, 0}, "pflik:negativeCount", "n_obs"},
        {"negative periods", {0, 1, 0, 0, 0, -9}, "pflik:negativeCount", "-9"},
        {"n_vars overflow", {0, 1, 2147483647.0, 1, 0, 0}, "pflik:badHeader", "2147483648"},
        {"length overflow", {0, 1, 0, 2000000000, 0, 0}, "pflik:outOfMemory", "2^63"},
        {"one short", {0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0}, "pflik:shortInput", "require 15"},
    };
    for (const Rejection& c : cases) {
        const Unpacked in = unpack(c.v.data(), static_cast<std::int64_t>(c.v.size()));
        EXPECT_FALSE(in.ok) << c.what;
        EXPECT_EQ(in.identifier, c.identifier) << c.what << ": " << in.message;
        EXPECT_NE(in.message.find(c.in_message), std::string::npos)
            << c.what << ": '" << in.message << "' does not name " << c.in_message;
    }
}

// 2^31 - 1 particles of 10 values need terabytes. The vector is complete,
// so unpack accepts it; the filter refuses the storage before it acquires
// any, naming the particles.
TEST(Unpack, StorageLargerThanTheMachineIsTheFiltersRefusal) {
    std::vector<double> v(6 + 10 * (1 + 10 + 100), 0.0);
    v[1] = 2147483647.0;
    v[3] = 10;
    const Unpacked in = unpack(v.data(), static_cast<std::int64_t>(v.size()));
    ASSERT_TRUE(in.ok) << in.message;
    try {
        pflik::particle_filter(in.counts, in.model, nullptr);
        ADD_FAILURE() << "the filter accepted 2^31 - 1 particles of 10 values";
    } catch (const pflik::Error& e) {
        EXPECT_STREQ(e.identifier(), "pflik:outOfMemory");
        EXPECT_NE(std::string(e.what()).find("n_particles = 2147483647"), std::string::npos) << e.what();
    }
}

// Periods without particles are sound input, which the call refuses when
// it is prepared, naming the periods.
TEST(Unpack, PeriodsWithoutParticlesAreTheCallsRefusal) {
    const std::vector<double> v = {0, 0, 0, 0, 0, 3};
    const Unpacked in = unpack(v.data(), static_cast<std::int64_t>(v.size()));
    ASSERT_TRUE(in.ok) << in.message;
    try {
        pflik::PreparedCall call(in.counts, in.model);
        ADD_FAILURE() << "three periods without particles were prepared";
    } catch (const pflik::Error& e) {
        EXPECT_STREQ(e.identifier(), "pflik:noParticles");
        EXPECT_NE(std::string(e.what()).find("3 periods"), std::string::npos) << e.what();
    }
}

TEST(Unpack, ZeroPeriodsNeedNoParticlesAndNoObservations) {
    const std::vector<double> v = {3, 0, 0, 0, 2, 0, 0.1, 0.2, 1, 0, 0, 1};
    const Unpacked in = unpack(v.data(), static_cast<std::int64_t>(v.size()));
    ASSERT_TRUE(in.ok) << in.message;
    EXPECT_EQ(in.model.observations, in.model.init_mean);
}

}  // namespace
