// The stop flag of FilterOptions: a flag that stays false gives the bits of
// a call without one, on every path, thread count and resampling order; a
// flag set before the call stops it before it acquires anything; a flag
// set by another thread while a long call runs stops it at the next period,
// on the plain path and the batched ones, on one thread and on several
// (whose workers the call joins before it throws: a pool left running
// would hang or leak, which the sanitizer stages see).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "util/machine.hpp"
#include "common/model_builder.hpp"
#include "common/filter_outputs.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"

namespace {

using pflik::FilterOptions;
using pflik::detail::Machine;
using pflik::test::OwnedModel;
using Path = FilterOptions::Path;
using Resample = FilterOptions::Resample;

using pflik::test::Outputs;
using pflik::test::same_outputs;

// A call with every diagnostic on a machine of 4 cores (so that 4 threads
// really run wherever the tests do), the outputs first filled with -7.
Outputs run(const OwnedModel& m, const FilterOptions& options) {
    return pflik::test::run_with_diagnostics(m, options, Machine{0, 4});
}

// Every path this build and CPU run, with 1 and 4 threads (the plain path
// with 1 only: it always runs one).
struct Setting {
    Path path;
    int threads;
};

std::vector<Setting> settings() {
    std::vector<Setting> s;
    for (Path p : pflik::kPaths) {
        if (!pflik::path_available(p)) continue;
        s.push_back({p, 1});
        if (p != Path::plain) s.push_back({p, 4});
    }
    return s;
}

std::string name_of(const Setting& s) {
    return std::string(pflik::path_name(s.path)) + ", " + std::to_string(s.threads) + " threads";
}

FilterOptions options_of(const Setting& s, const std::atomic<bool>* stop) {
    FilterOptions o = pflik::test::options_of(s.path, s.threads);
    o.stop = stop;
    return o;
}

// 1000 particles: at least 8 chunks on every batched path, so that 4
// threads share each period.
OwnedModel model_of_many_chunks(std::int32_t n_periods) {
    std::mt19937_64 rng(1618);
    return pflik::test::random_model(rng, 1000, 3, 2, 2, n_periods);
}

TEST(StopFlag, AFlagThatStaysFalseChangesNoBit) {
    const OwnedModel m = model_of_many_chunks(12);
    const std::atomic<bool> never{false};
    for (Resample resample : {Resample::index, Resample::hilbert}) {
        for (const Setting& s : settings()) {
            FilterOptions without = options_of(s, nullptr);
            FilterOptions with = options_of(s, &never);
            without.resample = with.resample = resample;
            const Outputs a = run(m, without);
            const Outputs b = run(m, with);
            EXPECT_TRUE(same_outputs(a, b)) << name_of(s) << ", " << pflik::resample_name(resample);
            // Not a call that leaves the outputs as they were given.
            EXPECT_NE(a.loglik[0], -7.0) << name_of(s);
        }
    }
}

// The identifier of the pflik::Error a call throws, and its message; ""
// when it returns.
std::pair<std::string, std::string> error_of(const OwnedModel& m, const FilterOptions& options) {
    try {
        run(m, options);
    } catch (const pflik::Error& e) {
        return {e.identifier(), e.what()};
    }
    return {"", ""};
}

TEST(StopFlag, AFlagSetBeforeTheCallStopsItBeforeTheInitialCloud) {
    const std::atomic<bool> set{true};
    // Also a call with no periods, which would otherwise only draw the
    // initial cloud.
    for (std::int32_t periods : {0, 5}) {
        const OwnedModel m = model_of_many_chunks(periods);
        for (const Setting& s : settings()) {
            const auto [identifier, message] = error_of(m, options_of(s, &set));
            EXPECT_EQ(identifier, "pflik:interrupted") << name_of(s) << ": " << message;
            EXPECT_NE(message.find("before the initial cloud"), std::string::npos) << message;
        }
    }
    // Through the public entry point, with its default options.
    const OwnedModel m = model_of_many_chunks(5);
    FilterOptions o;
    o.stop = &set;
    std::vector<double> loglik(5);
    try {
        pflik::particle_filter(m.counts, m.view(), loglik.data(), o);
        ADD_FAILURE() << "the call ran to its end";
    } catch (const pflik::Error& e) {
        EXPECT_EQ(std::string(e.identifier()), "pflik:interrupted");
    }
}

// The period a message of the stop names ("before period t of T"), or -1.
long period_named(const std::string& message) {
    const std::string key = "before period ";
    const std::size_t at = message.find(key);
    return at == std::string::npos ? -1 : std::stol(message.substr(at + key.size()));
}

TEST(StopFlag, AFlagSetDuringALongCallStopsItAtTheNextPeriod) {
    // 200000 periods of 1000 particles: many seconds on any path, so a
    // call that ignored the flag would reach its end long after the flag
    // is set 50 milliseconds in. The flag is checked before every period,
    // so the call stops a period after it sees it: far from the end.
    const std::int32_t periods = 200000;
    const OwnedModel m = model_of_many_chunks(periods);
    for (const Setting& s : settings()) {
        // On a loaded machine (or under a sanitizer) the call may not have
        // begun its first period 50 ms in; it is then run again with a
        // longer wait.
        std::string identifier, message;
        long t = -1;
        for (int wait_ms : {50, 250, 1000}) {
            std::atomic<bool> stop{false};
            std::thread setter([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
                stop.store(true);
            });
            std::tie(identifier, message) = error_of(m, options_of(s, &stop));
            setter.join();
            t = period_named(message);
            if (identifier != "pflik:interrupted" || t >= 1) break;
        }
        EXPECT_EQ(identifier, "pflik:interrupted") << name_of(s) << ": " << message;
        EXPECT_GE(t, 1) << name_of(s) << ": " << message;
        EXPECT_LT(t, periods / 2) << name_of(s) << ": " << message;
    }
    // The stopped calls left nothing behind that a later call would see:
    // every setting still gives the bits of the plain path.
    const OwnedModel small = model_of_many_chunks(6);
    const Outputs plain = run(small, options_of({Path::plain, 1}, nullptr));
    for (const Setting& s : settings())
        EXPECT_TRUE(same_outputs(run(small, options_of(s, nullptr)), plain)) << name_of(s);
}

}  // namespace
