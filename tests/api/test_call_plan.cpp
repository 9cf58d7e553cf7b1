// How a call is planned and bounded: the threads it really runs (0 for
// every core, never more than the cores or the chunks of work), the storage
// bound that refuses it on a machine with too little memory, and the one
// mapping between a Model and its twelve blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api/run_filter.hpp"
#include "common/model_builder.hpp"
#include "common/same_result.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"

namespace {

using Path = pflik::FilterOptions::Path;
using pflik::detail::Machine;
using pflik::test::OwnedModel;

bool same_results(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!pflik::test::same_result(a[i], b[i])) return false;
    return true;
}

pflik::FilterOptions options_of(Path path, int threads) {
    pflik::FilterOptions o;
    o.path = path;
    o.threads = threads;
    return o;
}

// Threads asked for, cores, particles -> threads planned on the baseline
// path, whose chunks hold 16 batches of 2 particles (32 particles).
TEST(CallPlan, ThreadsAreTheRequestCappedByCoresAndChunks) {
    struct Case {
        int threads, cores, particles, want;
    };
    const Case cases[] = {
        {1, 8, 1000, 1},    // one asked for
        {0, 8, 1000, 8},    // every core
        {0, 3, 1000, 3},    //
        {16, 8, 1000, 8},   // more than the cores
        {4, 64, 100, 4},    // 100 particles are 4 chunks of 32
        {0, 64, 100, 1},    // too little work for a second thread
        {0, 64, 400, 10},   // 20 microseconds a period: a thread per 2
        {8, 64, 32, 1},     // one chunk
        {8, 64, 33, 2},     // a second, partial chunk
        {0, 64, 0, 1},      // no particles: one (empty) chunk
        {5, 0, 1000, 1},    // a machine that reports no cores counts as one
    };
    for (const Case& c : cases) {
        pflik::Counts k;
        k.n_particles = c.particles;
        k.n_states = 2;
        k.n_vars = 2;
        k.n_periods = c.particles > 0 ? 2000 : 0;
        const pflik::detail::CallPlan plan =
            pflik::detail::plan_call(k, options_of(Path::baseline, c.threads), Machine{0, c.cores});
        EXPECT_EQ(plan.threads, c.want)
            << "threads " << c.threads << ", cores " << c.cores << ", particles " << c.particles;
    }
}

TEST(CallPlan, NegativeThreadsAreRefusedOnEveryPath) {
    pflik::Counts k;
    k.n_particles = 10;
    for (Path path : {Path::plain, Path::automatic}) {
        try {
            pflik::detail::plan_call(k, options_of(path, -1), Machine{0, 4});
            ADD_FAILURE() << "threads = -1 accepted on " << pflik::path_name(path);
        } catch (const pflik::Error& e) {
            EXPECT_STREQ(e.identifier(), "pflik:badOption");
        }
    }
}

// More threads cost more storage (per-thread scratch, the stream drawn
// ahead), so the bound is the one of the threads the call will use.
TEST(CallPlan, StorageGrowsWithTheThreadsReallyUsed) {
    pflik::Counts k;
    k.n_particles = 5000;
    k.n_states = 6;
    k.n_quad = 10;
    k.n_vars = 16;
    k.n_obs = 4;
    k.n_periods = 10;
    const auto bytes = [&](int threads, int cores) {
        return pflik::detail::plan_call(k, options_of(Path::baseline, threads), Machine{0, cores})
            .bytes;
    };
    EXPECT_LT(bytes(1, 8), bytes(2, 8));
    EXPECT_LT(bytes(2, 8), bytes(4, 8));
    EXPECT_EQ(bytes(4, 2), bytes(2, 2));  // capped at the cores before sizing
    const std::int64_t plain =
        pflik::detail::plan_call(k, options_of(Path::plain, 1), Machine{0, 1}).bytes;
    // The plain workspace: 4 per-particle arrays and two clouds, and a little more.
    EXPECT_GE(plain, 8 * (4 + 2 * 16) * 5000);
    EXPECT_LT(plain, 8 * (4 + 2 * 16) * 5000 + 4096);
}

// A machine with one byte less than the call needs refuses it, naming the
// threads; one with exactly the bound runs it, with the bits of the plain
// path. The bound is the one of the path and threads the call really uses.
TEST(CallPlan, CallsBeyondTheMemoryAreRefusedAtTheBound) {
    std::mt19937_64 rng(3);
    const OwnedModel m = pflik::test::random_model(rng, 500, 2, 1, 2, 4);
    std::vector<double> plain(4);
    pflik::particle_filter(m.counts, m.view(), plain.data(), options_of(Path::plain, 1));
    for (Path path : {Path::plain, Path::baseline, Path::automatic}) {
        for (int threads : {1, 4}) {
            const pflik::FilterOptions options = options_of(path, threads);
            const std::int64_t need =
                pflik::detail::plan_call(m.counts, options, Machine{0, 4}).bytes;
            ASSERT_GT(need, 0);
            std::vector<double> got(4, 7.0);
            try {
                pflik::detail::run_filter(m.counts, m.view(), got.data(), options,
                                          pflik::Diagnostics(),
                                          Machine{static_cast<std::uint64_t>(need - 1), 4});
                ADD_FAILURE() << "ran with a byte too few on " << pflik::path_name(path);
            } catch (const pflik::Error& e) {
                EXPECT_STREQ(e.identifier(), "pflik:outOfMemory");
                EXPECT_NE(std::string(e.what()).find(std::to_string(need)), std::string::npos)
                    << e.what();
                EXPECT_EQ(got[0], 7.0);
            }
            pflik::detail::run_filter(m.counts, m.view(), got.data(), options,
                                      pflik::Diagnostics(),
                                      Machine{static_cast<std::uint64_t>(need), 4});
            EXPECT_TRUE(same_results(got, plain))
                << pflik::path_name(path) << ", threads " << threads;
        }
    }
}

// model_from_blocks and blocks_of against the fields by name, listed here
// independently of the library's table.
TEST(CallPlan, ModelAndBlocksMapByName) {
    struct Field {
        const char* name;
        const double* pflik::Model::*member;
    };
    const Field fields[] = {
        {"trans_const", &pflik::Model::trans_const},   {"trans_matrix", &pflik::Model::trans_matrix},
        {"shock_loading", &pflik::Model::shock_loading}, {"obs_const", &pflik::Model::obs_const},
        {"obs_loading", &pflik::Model::obs_loading},   {"obs_noise_scale", &pflik::Model::obs_noise_scale},
        {"quad_const", &pflik::Model::quad_const},     {"quad_linear", &pflik::Model::quad_linear},
        {"quad_hessian", &pflik::Model::quad_hessian}, {"observations", &pflik::Model::observations},
        {"init_mean", &pflik::Model::init_mean},       {"init_chol", &pflik::Model::init_chol},
    };
    double storage[pflik::kBlockCount];
    const double* blocks[pflik::kBlockCount];
    for (int b = 0; b < pflik::kBlockCount; ++b) blocks[b] = storage + b;
    const pflik::Model model = pflik::model_from_blocks(blocks);
    const double* back[pflik::kBlockCount];
    pflik::blocks_of(model, back);
    for (int b = 0; b < pflik::kBlockCount; ++b) {
        EXPECT_EQ(back[b], blocks[b]) << "block " << b;
        EXPECT_STREQ(pflik::kBlockShapes[b].name, pflik::kBlockNames[b]);
        bool found = false;
        for (const Field& f : fields) {
            if (std::string(f.name) != pflik::kBlockNames[b]) continue;
            EXPECT_EQ(model.*(f.member), blocks[b]) << f.name;
            found = true;
        }
        EXPECT_TRUE(found) << pflik::kBlockNames[b];
    }
}

}  // namespace
