// Supplied uniforms that are refused: every wrong length and every value
// outside the open interval (0, 1) gives pflik:badUniforms with the whole
// message, naming the lengths or the first offending position (counting
// from 1) and the value as format_double spells it, before anything is
// written, on every path, thread count and resampling order, and alike
// from check_uniforms. The front ends' suites test only their own array
// kinds and shapes, and that this refusal reaches their users intact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/filter_outputs.hpp"
#include "common/model_builder.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"

namespace {

using pflik::FilterOptions;
using pflik::test::OwnedModel;
using pflik::test::Outputs;
using pflik::test::stream_of;
using Path = FilterOptions::Path;
using Resample = FilterOptions::Resample;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// 2 states, 4 particles, 3 periods: 2 * 4 * (3 + 1) + 3 = 35 uniforms.
OwnedModel small_model() { return pflik::test::zero_model(5, 4, 2, 1, 1, 3); }

std::string length_message(std::int64_t given) {
    return "the supplied uniforms hold " + std::to_string(given) +
           (given == 1 ? " value" : " values") + "; this call draws n_states * n_particles * (n_periods + 1) + n_periods = "
           "2 * 4 * (3 + 1) + 3 = 35";
}

std::string value_message(int at, const char* spelt) {
    return "uniform " + std::to_string(at) + " (counting from 1) of 35 is " + spelt +
           "; each must lie in the open interval (0, 1)";
}

// The identifier and message of the refusal of `call`, or "accepted".
template <class Call>
std::string refusal(Call&& call) {
    try {
        call();
    } catch (const pflik::Error& e) {
        return std::string(e.identifier()) + ": " + e.what();
    }
    return "accepted";
}

struct Case {
    const char* name;
    std::vector<double> uniforms;
    std::string message;
};

// The table: the stream with its length or one value spoiled. Where a
// value is spoiled, the last uniform is spoiled too (7), so that only the
// first offender is named.
std::vector<Case> cases() {
    const std::vector<double> good = stream_of(small_model());
    const std::size_t n = good.size();
    auto resized = [&](std::size_t length) {
        std::vector<double> u = good;
        u.resize(length, 0.5);
        return u;
    };
    auto spoiled = [&](int at, double value) {
        std::vector<double> u = good;
        u[n - 1] = 7.0;
        u[static_cast<std::size_t>(at - 1)] = value;
        return u;
    };
    return {
        {"one short", resized(n - 1), length_message(34)},
        {"one long", resized(n + 1), length_message(36)},
        {"empty", {}, length_message(0)},
        {"one value", {0.5}, "the supplied uniforms hold 1 value; this call draws n_states * "
                             "n_particles * (n_periods + 1) + n_periods = 2 * 4 * (3 + 1) + 3 = 35"},
        {"0 first", spoiled(1, 0.0), value_message(1, "0")},
        {"-0", spoiled(12, -0.0), value_message(12, "-0")},
        {"1 last", spoiled(35, 1.0), value_message(35, "1")},
        {"just above 1", spoiled(4, std::nextafter(1.0, 2.0)), value_message(4, "1.0000000000000002")},
        {"above 1", spoiled(13, 1.5), value_message(13, "1.5")},
        {"negative", spoiled(10, -0.5), value_message(10, "-0.5")},
        {"just below 0", spoiled(3, -std::numeric_limits<double>::denorm_min()),
         value_message(3, "-4.9406564584124654e-324")},
        {"NaN", spoiled(9, kNaN), value_message(9, "NaN")},
        {"-NaN", spoiled(20, -kNaN), value_message(20, "NaN")},
        {"Inf", spoiled(11, kInf), value_message(11, "Inf")},
        {"-Inf", spoiled(2, -kInf), value_message(2, "-Inf")},
        {"huge", spoiled(30, 1e300), value_message(30, "1.0000000000000001e+300")},
        {"the first of two", spoiled(6, 2.0), value_message(6, "2")},
    };
}

TEST(UniformRefusals, EachCaseIsRefusedWithItsMessageBeforeAnythingIsWritten) {
    const OwnedModel m = small_model();
    const Outputs unwritten = pflik::test::unwritten_outputs(m);
    for (const Case& c : cases()) {
        const std::string want = std::string("pflik:badUniforms: ") + c.message;
        for (Path path : pflik::kPaths) {
            if (!pflik::path_available(path)) continue;
            for (int threads : {1, 3}) {
                for (Resample resample : {Resample::index, Resample::hilbert}) {
                    FilterOptions options = pflik::test::options_of(path, threads);
                    options.resample = resample;
                    options.supply_uniforms(c.uniforms.data(),
                                            static_cast<std::int64_t>(c.uniforms.size()));
                    Outputs r = unwritten;
                    EXPECT_EQ(refusal([&] { pflik::test::filter_into(r, m, options); }), want)
                        << c.name << ", " << pflik::path_name(path) << ", threads " << threads
                        << ", " << pflik::resample_name(resample);
                    EXPECT_TRUE(pflik::test::same_outputs(r, unwritten)) << c.name;
                }
            }
        }
        EXPECT_EQ(refusal([&] {
                      pflik::check_uniforms(m.counts, c.uniforms.data(),
                                            static_cast<std::int64_t>(c.uniforms.size()));
                  }),
                  want)
            << "check_uniforms, " << c.name;
    }
}

// An empty array may come as a null pointer: still supplied, and refused
// for its length; the stream itself is accepted by both.
TEST(UniformRefusals, NullEmptyUniformsAreSuppliedAndTheStreamIsAccepted) {
    const OwnedModel m = small_model();
    FilterOptions options;
    options.supply_uniforms(nullptr, 0);
    EXPECT_EQ(refusal([&] { pflik::test::run_filter(m, options); }),
              "pflik:badUniforms: " + length_message(0));
    EXPECT_EQ(refusal([&] { pflik::check_uniforms(m.counts, nullptr, 0); }),
              "pflik:badUniforms: " + length_message(0));
    const std::vector<double> good = stream_of(m);
    EXPECT_EQ(refusal([&] {
                  pflik::check_uniforms(m.counts, good.data(), static_cast<std::int64_t>(good.size()));
              }),
              "accepted");
    options.supply_uniforms(good.data(), static_cast<std::int64_t>(good.size()));
    EXPECT_EQ(refusal([&] { pflik::test::run_filter(m, options); }), "accepted");
}

// Counts whose stream has more than 2^63 values cannot be supplied.
TEST(UniformRefusals, AStreamBeyondSixtyFourBitsCannotBeSupplied) {
    pflik::Counts huge = small_model().counts;
    huge.n_states = huge.n_particles = huge.n_periods = std::numeric_limits<std::int32_t>::max();
    const double one = 0.5;
    EXPECT_EQ(refusal([&] { pflik::check_uniforms(huge, &one, 1); }),
              "pflik:badUniforms: this call would draw more than 2^63 uniforms (n_states = "
              "2147483647, n_particles = 2147483647, n_periods = 2147483647); they cannot be "
              "supplied");
}

}  // namespace
