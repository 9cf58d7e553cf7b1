// The storage bound of a call against what the call really acquires: this
// executable replaces the global allocation functions with counting ones
// (common/counting_allocator.hpp), so every byte a filter call takes from
// the heap (its arrays, the chunk scheduler's flags, the pool's threads)
// is seen, on every thread. The bound must cover it on every path and
// thread count, and stay close to it, so that a call refused as too large
// would really have been.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/counting_allocator.hpp"
#include "common/model_builder.hpp"
#include "pflik/call.hpp"
#include "util/machine.hpp"
#include "pflik/filter.hpp"

namespace {

using Path = pflik::FilterOptions::Path;

struct Shape {
    std::int32_t particles, states, quad, obs, periods;
};

const Shape kShapes[] = {{1, 1, 0, 1, 2}, {100, 2, 1, 2, 3}, {5000, 6, 10, 4, 3},
                         {777, 3, 0, 1, 2}, {0, 2, 1, 1, 0}};

TEST(StorageBound, CoversWhatACallAcquiresAndStaysCloseToIt) {
    std::mt19937_64 rng(21);
    for (const Shape& s : kShapes) {
        const pflik::test::OwnedModel m =
            pflik::test::random_model(rng, s.particles, s.states, s.quad, s.obs, s.periods);
        std::vector<double> loglik(static_cast<std::size_t>(s.periods) + 1);
        std::vector<double> uniforms(static_cast<std::size_t>(pflik::stream_length(m.counts)));
        pflik::fill_stream(m.counts, uniforms.data());
        for (int choice = 0; choice < 4; ++choice)
        for (Path path : {Path::plain, Path::baseline, Path::automatic}) {
            for (int threads : {1, 2, 4, 8}) {
                pflik::FilterOptions options;
                options.path = path;
                options.threads = threads;
                // Seeded or supplied uniforms, in index or Hilbert order.
                if (choice & 1) options.resample = pflik::FilterOptions::Resample::hilbert;
                if (choice & 2) {
                    options.uniforms = uniforms.data();
                    options.uniforms_length = static_cast<std::int64_t>(uniforms.size());
                }
                const pflik::detail::Machine machine{0, 8};
                const pflik::PreparedCall call(m.counts, m.view(), options, false, 0, machine);
                const std::int64_t got = pflik::test::heap_bytes([&] { call.run(loglik.data()); });
                const std::string what = std::to_string(s.particles) + " particles, " +
                                         pflik::path_name(path) + ", choice " +
                                         std::to_string(choice) + ", " +
                                         std::to_string(call.threads()) + " threads";
                EXPECT_LE(got, call.storage_bytes()) << what;
                // Close: within the allowance of the workers' thread state.
                EXPECT_GE(got + 1024 * call.threads(), call.storage_bytes())
                    << what << ": took " << got << " of " << call.storage_bytes();
            }
        }
    }
}

// Storage is acquired before the period loop: a call over 40 periods takes
// exactly the bytes of one over 2, on every path and thread count.
TEST(StorageBound, NothingIsAcquiredPerPeriod) {
    for (auto resample : {pflik::FilterOptions::Resample::index, pflik::FilterOptions::Resample::hilbert})
    for (Path path : {Path::plain, Path::baseline, Path::automatic}) {
        for (int threads : {1, 4}) {
            std::int64_t bytes[2];
            for (int i = 0; i < 2; ++i) {
                const std::int32_t periods = i == 0 ? 2 : 40;
                std::mt19937_64 rng(5);
                const pflik::test::OwnedModel m = pflik::test::random_model(rng, 300, 2, 1, 2, periods);
                std::vector<double> loglik(static_cast<std::size_t>(periods));
                pflik::FilterOptions options;
                options.path = path;
                options.threads = threads;
                options.resample = resample;
                pflik::Diagnostics none;
                const pflik::PreparedCall call(m.counts, m.view(), options, false, 0,
                                               pflik::detail::Machine{0, 4});
                bytes[i] = pflik::test::heap_bytes([&] { call.run(loglik.data(), none); });
            }
            EXPECT_EQ(bytes[0], bytes[1]) << pflik::path_name(path) << ", threads " << threads
                                          << ", " << pflik::resample_name(resample);
        }
    }
}

}  // namespace
