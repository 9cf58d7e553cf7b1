// The batched paths through the public entry point against the plain
// scalar filter: every loglik bit (NaN as NaN, see common/same_result.hpp)
// on every vector path this CPU runs and several thread counts, over random
// models of many shapes, with and without non-finite values. The kernel
// tables themselves (stream, quantiles, portable builds) are tested in
// test_kernel_tables.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "batched/random_cases.hpp"
#include "common/damage.hpp"
#include "common/filter_outputs.hpp"
#include "common/model_builder.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"

namespace {

using pflik::FilterOptions;
using pflik::test::Damage;
using pflik::test::for_each_random_case;
using pflik::test::OwnedModel;
using pflik::test::RandomShapes;
using pflik::test::same_values;
using Path = FilterOptions::Path;

const Path kBatchedPaths[] = {Path::baseline, Path::avx2, Path::avx512};
const int kThreads[] = {1, 2, 3, 7};

std::vector<double> run(const OwnedModel& m, Path path, int threads) {
    return pflik::test::run_filter(m, pflik::test::options_of(path, threads), "").loglik;
}

// Runs the model on `path` with every thread count and expects the plain
// path's results; returns the number of runs compared.
int expect_path_matches(const OwnedModel& m, Path path, const std::vector<double>& plain,
                        const std::string& what) {
    int compared = 0;
    for (int threads : kThreads) {
        ++compared;
        const ::testing::AssertionResult same = same_values(run(m, path, threads), plain, "loglik");
        EXPECT_TRUE(same) << what << ", path " << pflik::path_name(path) << ", threads "
                          << threads << " (got vs plain)";
        if (!same) return compared;
    }
    return compared;
}

// The same on every batched path the CPU has; adds the runs to `compared`.
void expect_all_paths_match(const OwnedModel& m, const std::string& what, int& compared) {
    const std::vector<double> plain = run(m, Path::plain, 1);
    for (Path path : kBatchedPaths)
        if (pflik::path_available(path)) compared += expect_path_matches(m, path, plain, what);
}

void expect_all_paths_match(const OwnedModel& m, const std::string& what) {
    int compared = 0;
    expect_all_paths_match(m, what, compared);
}

// Random shapes: every count from 0 to 9, particle counts around the lane
// widths and up to a few hundred, each with one kind of damage in turn.
TEST(FastPath, EveryPathAndThreadCountMatchesPlain) {
    const RandomShapes shapes{20240611, 66, 10, 10, 10,
                              {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 64, 100, 129, 257, 300}, 4};
    int compared = 0;
    for_each_random_case(shapes, [&](const OwnedModel& m, const std::string& what) {
        expect_all_paths_match(m, what, compared);
    });
    // The baseline path runs everywhere: at least it was compared.
    EXPECT_GE(compared, shapes.cases * 4);
}

// Shapes at the edges: no states (no draws), no quadratic block, no
// series, more threads than batches, and a single particle.
TEST(FastPath, EdgeShapesMatchPlain) {
    struct Shape {
        std::int32_t N, ns, nq, no, T;
    };
    const Shape shapes[] = {{5, 0, 3, 2, 3}, {9, 3, 0, 2, 3}, {9, 3, 2, 0, 3}, {1, 2, 2, 2, 5},
                            {3, 1, 1, 1, 4}, {40, 0, 0, 0, 2}, {200, 9, 9, 9, 2}};
    std::mt19937_64 rng(77);
    for (const Shape& s : shapes) {
        const OwnedModel m = pflik::test::random_model(rng, s.N, s.ns, s.nq, s.no, s.T);
        expect_all_paths_match(m, "N " + std::to_string(s.N) + ", n_states " +
                                      std::to_string(s.ns) + ", n_quad " + std::to_string(s.nq) +
                                      ", n_obs " + std::to_string(s.no));
        if (HasFailure()) return;
    }
}

// The benchmark's shapes with a particle count that is no multiple of any
// lane or chunk width, so that several chunks, partial batches and the
// ancestor reads across batch boundaries all occur; clean and damaged.
TEST(FastPath, BenchmarkShapesMatchPlain) {
    struct Shape {
        std::int32_t ns, nq, no;
    };
    const Shape shapes[] = {{6, 10, 4}, {2, 1, 1}, {10, 20, 6}};
    const Damage damages[] = {Damage::none, Damage::nan_observations, Damage::huge_shocks};
    std::mt19937_64 rng(909);
    for (const Shape& s : shapes) {
        for (Damage d : damages) {
            OwnedModel m = pflik::test::random_model(rng, 1001, s.ns, s.nq, s.no, 6);
            pflik::test::damage(m, d, rng);
            expect_all_paths_match(m, "1001 particles, n_states " + std::to_string(s.ns) +
                                          ", n_quad " + std::to_string(s.nq) + ", damage " +
                                          pflik::test::damage_name(d));
            if (HasFailure()) return;
        }
    }
}

// A long run where resampling carries the cloud over many periods and the
// uniform stream crosses many generator blocks.
TEST(FastPath, ManyPeriodsMatchPlain) {
    std::mt19937_64 rng(3);
    const OwnedModel m = pflik::test::random_model(rng, 150, 4, 3, 2, 40);
    expect_all_paths_match(m, "150 particles, 40 periods");
}

// threads = 0 stands for every usable core and gives the plain bits; a
// negative count is refused before anything is written.
TEST(FastPath, ZeroThreadsMeanEveryCoreAndNegativeOnesAreRefused) {
    std::mt19937_64 rng(11);
    const OwnedModel m = pflik::test::random_model(rng, 300, 2, 2, 2, 3);
    const std::vector<double> plain = run(m, Path::plain, 1);
    EXPECT_TRUE(same_values(run(m, Path::automatic, 0), plain, "loglik"));
    for (Path path : {Path::plain, Path::automatic}) {
        FilterOptions options;
        options.path = path;
        options.threads = -3;
        double out[3] = {5.0, 5.0, 5.0};
        try {
            pflik::particle_filter(m.counts, m.view(), out, options);
            ADD_FAILURE() << "threads = -3 accepted on " << pflik::path_name(path);
        } catch (const pflik::Error& e) {
            EXPECT_STREQ(e.identifier(), "pflik:badOption");
            EXPECT_NE(std::string(e.what()).find("-3"), std::string::npos) << e.what();
        }
        EXPECT_EQ(out[0], 5.0);
    }
}

TEST(FastPath, BadCountsAreRejectedAsOnThePlainPath) {
    OwnedModel m = pflik::test::zero_model(1, 0, 1, 1, 1, 2);  // periods without particles
    double out[2] = {5.0, 5.0};
    for (Path path : {Path::automatic, Path::baseline}) {
        FilterOptions options;
        options.path = path;
        options.threads = 3;
        try {
            pflik::particle_filter(m.counts, m.view(), out, options);
            ADD_FAILURE() << "no error for n_particles = 0";
        } catch (const pflik::Error& e) {
            EXPECT_STREQ(e.identifier(), "pflik:noParticles");
        }
        EXPECT_EQ(out[0], 5.0);
    }
}

// The automatic path resolves to a batched path this CPU runs, and a call
// on it gives the plain bits.
TEST(FastPath, AutomaticResolvesToABatchedPathThatRuns) {
    const Path resolved = pflik::resolve_path(Path::automatic);
    EXPECT_NE(resolved, Path::automatic);
    EXPECT_NE(resolved, Path::plain);
    ASSERT_TRUE(pflik::path_available(resolved)) << pflik::path_name(resolved);
    std::mt19937_64 rng(21);
    const OwnedModel m = pflik::test::random_model(rng, 70, 2, 1, 2, 3);
    EXPECT_EQ(expect_path_matches(m, resolved, run(m, Path::plain, 1), "70 particles"), 4);
}

// A path reported unavailable refuses to run, naming the path.
TEST(FastPath, UnavailablePathsAreRefused) {
    std::mt19937_64 rng(1);
    const OwnedModel m = pflik::test::random_model(rng, 4, 1, 1, 1, 1);
    int refused = 0;
    for (Path path : kBatchedPaths) {
        if (pflik::path_available(path)) continue;
        ++refused;
        try {
            run(m, path, 1);
            ADD_FAILURE() << pflik::path_name(path) << " ran although reported unavailable";
        } catch (const pflik::Error& e) {
            EXPECT_STREQ(e.identifier(), "pflik:unsupportedPath") << pflik::path_name(path);
            EXPECT_NE(std::string(e.what()).find(pflik::path_name(path)), std::string::npos)
                << e.what();
        }
    }
    if (refused == 0) GTEST_SKIP() << "this CPU runs every batched path";
}

// Each batched path on its own, so that a path this CPU lacks shows as
// skipped rather than passing silently, and one that it has is known to
// have run: a model with partial batches at every lane width, through the
// public entry point with every thread count.
class BatchedPath : public ::testing::TestWithParam<Path> {};

TEST_P(BatchedPath, RunsOnThisCpuAndMatchesPlain) {
    const Path path = GetParam();
    if (!pflik::path_available(path)) GTEST_SKIP() << "this CPU cannot run " << pflik::path_name(path);
    std::mt19937_64 rng(8);
    const OwnedModel m = pflik::test::random_model(rng, 33, 3, 4, 2, 3);
    const std::vector<double> plain = run(m, Path::plain, 1);
    EXPECT_EQ(expect_path_matches(m, path, plain, "33 particles"), 4);
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchedPath, ::testing::Values(Path::baseline, Path::avx2, Path::avx512),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             return std::string(pflik::path_name(info.param));
                         });

}  // namespace
