// The filter's worker threads compute in the floating-point environment of
// the thread that called it. A host may change the x87 control word
// (precision control, rounding) or the SSE control register MXCSR
// (rounding, flush-to-zero) before a call, while a new Windows thread
// starts with the default of both, not with its creator's; MinGW-w64's log
// and exp compute on the x87 unit, everything else on SSE. For each such
// change this program checks
//   - ThreadPool: every worker starts every job with the caller's x87
//     control word and MXCSR control bits, set differently from what a new
//     thread has, on one pool across all the changes;
//   - the filter, through a prepared call on a machine of 4 cores, so
//     that 4 threads run on any machine: the change alters the one-thread
//     result (otherwise agreeing would prove nothing), and 4 threads give
//     its bits, log-likelihoods and diagnostics.
// The caller's environment is restored after each change.
//
//   test_fp_environment.exe
//
// Prints one line per failed check and one per change, then "N passed, M
// failed"; exits 1 on failure.
#include <xmmintrin.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/model_builder.hpp"
#include "common/same_result.hpp"
#include "parallel/thread_pool.hpp"
#include "pflik/call.hpp"
#include "pflik/filter.hpp"
#include "util/machine.hpp"

#if !defined(__GNUC__) || !(defined(__x86_64__) || defined(__i386__))
#error "reads the x87 control word with GCC's inline assembly on x86"
#endif

#include "check.hpp"

namespace {

using pflik_windows_test::check;

std::string hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04x", value);
    return buffer;
}

std::uint16_t x87_control() {
    std::uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void set_x87_control(std::uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// MXCSR without its exception flags (bits 0-5), which arithmetic sets.
constexpr std::uint32_t kMxcsrFlags = 0x3f;
std::uint32_t mxcsr_control() { return _mm_getcsr() & ~kMxcsrFlags; }

// The control registers of a thread.
struct Controls {
    std::uint16_t x87 = 0;
    std::uint32_t mxcsr = 0;
    bool operator==(const Controls& o) const { return x87 == o.x87 && mxcsr == o.mxcsr; }
    std::string show() const { return "x87 " + hex(x87) + ", MXCSR " + hex(mxcsr); }
};

Controls this_thread_controls() { return {x87_control(), mxcsr_control()}; }

Controls new_thread_controls() {
    Controls c;
    std::thread([&] { c = this_thread_controls(); }).join();
    return c;
}

// The calling thread's whole environment, put back by restore(); fesetenv
// alone does not reset every register with every C library.
struct Saved {
    std::fenv_t fenv;
    std::uint16_t x87;
    unsigned mxcsr;
    Saved() : x87(x87_control()), mxcsr(_mm_getcsr()) { std::fegetenv(&fenv); }
    void restore() const {
        std::fesetenv(&fenv);
        set_x87_control(x87);
        _mm_setcsr(mxcsr);
    }
};

// A change a host may make to its thread's environment.
struct Change {
    std::string name;
    std::function<void()> apply;
    // False for a change that leaves this model's results as they are
    // (flush-to-zero without subnormals): only the pool is checked then.
    bool alters_results;
};

void x87_bits(std::uint16_t mask, std::uint16_t value) {
    set_x87_control(static_cast<std::uint16_t>((x87_control() & ~mask) | value));
}

void mxcsr_bits(unsigned mask, unsigned value) { _mm_setcsr((_mm_getcsr() & ~mask) | value); }

std::vector<Change> changes(const Controls& fresh) {
    constexpr std::uint16_t kPrecision = 0x0300, kX87Rounding = 0x0c00;
    constexpr unsigned kSseRounding = 0x6000, kFlush = 0x8040;
    // The precision a new thread does not have: 53 bits where it has 64
    // (Wine), 64 where it has 53 (Windows).
    const bool fresh64 = (fresh.x87 & kPrecision) == 0x0300;
    return {
        {"x87 precision 24 bits", [] { x87_bits(kPrecision, 0x0000); }, true},
        {fresh64 ? "x87 precision 53 bits" : "x87 precision 64 bits",
         [fresh64] { x87_bits(kPrecision, fresh64 ? 0x0200 : 0x0300); }, true},
        {"x87 rounding upward", [] { x87_bits(kX87Rounding, 0x0800); }, true},
        {"x87 rounding toward zero", [] { x87_bits(kX87Rounding, 0x0c00); }, true},
        {"SSE rounding downward", [] { mxcsr_bits(kSseRounding, 0x2000); }, true},
        {"SSE rounding toward zero", [] { mxcsr_bits(kSseRounding, 0x6000); }, true},
        {"SSE flush-to-zero and denormals-are-zero", [] { mxcsr_bits(kFlush, kFlush); }, false},
        {"fesetround(FE_UPWARD), both units", [] { std::fesetround(FE_UPWARD); }, true},
    };
}

// Every worker of the pool starts a job with the caller's registers.
void check_pool(pflik::detail::ThreadPool& pool, const std::string& name) {
    const Controls caller = this_thread_controls();
    std::vector<Controls> seen(static_cast<std::size_t>(pool.size()));
    pool.run([&](int t) { seen[static_cast<std::size_t>(t)] = this_thread_controls(); });
    for (std::size_t t = 1; t < seen.size(); ++t)
        check(seen[t] == caller, name + ": worker " + std::to_string(t) + " runs with " +
                                     caller.show() + ", got " + seen[t].show());
}

// The filter's results for one call: loglik, then the diagnostics.
std::vector<double> filter(const pflik::test::OwnedModel& m, int threads) {
    const pflik::Counts& k = m.counts;
    const std::size_t periods = static_cast<std::size_t>(k.n_periods);
    const std::size_t cells = periods * static_cast<std::size_t>(k.n_vars);
    std::vector<double> out(periods * 2 + cells * 2, 0.0);
    pflik::Diagnostics d;
    d.ess = out.data() + periods;
    d.mean = d.ess + periods;
    d.std_dev = d.mean + cells;
    pflik::FilterOptions options;
    options.threads = threads;
    pflik::PreparedCall(k, m.view(), options, true, 0, pflik::detail::Machine{0, threads})
        .run(out.data(), d);
    return out;
}

// Values of a and b (of equal size) whose bits differ.
int differing(const std::vector<double>& a, const std::vector<double>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += pflik::test::same_result(a[i], b[i]) ? 0 : 1;
    return n;
}

}  // namespace

int main() {
    constexpr int kThreads = 4;
    const Controls start = this_thread_controls();
    const Controls fresh = new_thread_controls();
    std::printf("calling thread starts with %s, a new thread with %s\n", start.show().c_str(),
                fresh.show().c_str());

    // 512 particles: 8 chunks or more on every path, so 4 threads share them.
    std::mt19937_64 rng(20250611);
    const pflik::test::OwnedModel model = pflik::test::random_model(rng, 512, 2, 1, 2, 12);
    pflik::FilterOptions options;
    options.threads = kThreads;
    const int planned = pflik::PreparedCall(model.counts, model.view(), options, false, 0,
                                            pflik::detail::Machine{0, kThreads})
                            .threads();
    check(planned == kThreads, "the filter plans " + std::to_string(kThreads) +
                                   " threads for the model, got " + std::to_string(planned));
    const std::vector<double> at_start = filter(model, 1);
    check(differing(filter(model, kThreads), at_start) == 0,
          "unchanged environment: " + std::to_string(kThreads) + " threads give one thread's bits");

    pflik::detail::ThreadPool pool(kThreads);
    check(pool.size() == kThreads, "the pool has " + std::to_string(kThreads) + " threads");
    check_pool(pool, "unchanged environment");

    for (const Change& c : changes(fresh)) {
        const Saved saved;
        c.apply();
        const Controls changed = this_thread_controls();
        check_pool(pool, c.name);
        const std::vector<double> one = filter(model, 1);
        const std::vector<double> many = filter(model, kThreads);
        saved.restore();
        check(this_thread_controls() == start, c.name + ": restored to " + start.show());
        // What a worker would compute with unless the pool carried the change.
        check(!(changed == fresh), c.name + ": " + changed.show() + " differs from a new thread's");
        const int altered = differing(one, at_start);
        if (c.alters_results)
            check(altered > 0, c.name + ": changes the one-thread results");
        const int apart = differing(many, one);
        check(apart == 0, c.name + ": " + std::to_string(kThreads) +
                              " threads give one thread's bits, " + std::to_string(apart) +
                              " of " + std::to_string(one.size()) + " values differ");
        std::printf("%s (%s): %d of %zu values differ from the start's with one thread, %d "
                    "between 1 and %d threads\n",
                    c.name.c_str(), changed.show().c_str(), altered, one.size(), apart, kThreads);
        // The next job at the start environment runs with it again.
        check_pool(pool, c.name + ", then restored");
    }

    return pflik_windows_test::finish();
}
