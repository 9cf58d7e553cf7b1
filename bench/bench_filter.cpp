// Google Benchmark of the filter on the three workloads: the plain scalar
// path, the automatic batched path on 1 and 4 threads, and each batched
// path this CPU runs. Counters per benchmark:
//   particle_periods  n_particles * n_periods per second
//   madds             multiply-adds per second (Workload::multiply_adds)
//   of_peak           madds as a fraction of the peak rate of the path's
//                     vectors (peak/<path>) times the thread count
//   x_plain           speed-up over the plain path of the same workload
//                     (the plain benchmark runs first)
// and paired benchmarks (paired/...), which alternate a reference call and a
// call of the automatic path so that both see the same state of the
// machine; their x_base is the median of the per-pair time ratios, cpu_ms
// and base_cpu_ms the processor time (user + system, all threads) of a
// call, cpu_x their median ratio.
//
// peak/<path> runs first: independent chains x = x * m + a, a separate
// multiply and add per step, in the widest vectors of each batched path this
// CPU runs (2 lanes for baseline, 4 for avx2, 8 for avx512); its madds is
// the median rate of its runs, the peak that of_peak divides by. The plain
// path, built for base x86-64 like the baseline path, is measured against
// the baseline peak. tiny/<path> times calls of one particle and one
// period of the small model, the floor of a call; us_median is the median
// call in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <ctime>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PFLIK_BENCH_PEAK 1
#endif

#include "pflik/filter.hpp"
#include "workloads.hpp"

namespace {

using Path = pflik::FilterOptions::Path;

// The named workload; "tiny" is the small model with one particle and one
// period.
const pflik::bench::Workload& workload(const std::string& name) {
    static std::map<std::string, pflik::bench::Workload> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache
                 .emplace(name, name == "tiny" ? pflik::bench::make_workload("small", 1, 1)
                                               : pflik::bench::make_workload(name))
                 .first;
    return it->second;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// --- the peak rate of unfused multiply-add pairs -----------------------------
//
// kChains independent chains x = x * m + a, each step a vector multiply and
// then a vector add (the build's -ffp-contract=off, and targets without FMA,
// keep them separate instructions). A chain's step waits for its previous
// step (multiply latency plus add latency), so enough chains must be in
// flight to keep every multiply and add unit busy: 14 for 16-register SSE2
// and AVX2 (with m and a, all 16 registers; more would spill), 24 for
// AVX-512 (32 registers). With m = 1 - 2^-20 and a = 2^-20 every chain stays near its
// fixed point 1, so no value is subnormal or infinite. Returns the sum of
// the lanes, which keeps the work alive.
#ifdef PFLIK_BENCH_PEAK
constexpr double kPeakM = 1.0 - 0x1p-20;
constexpr double kPeakA = 0x1p-20;

template <int kChains>
__attribute__((target("sse2"), noinline)) double chains_sse2(long steps) {
    const __m128d m = _mm_set1_pd(kPeakM), a = _mm_set1_pd(kPeakA);
    __m128d x[kChains];
    for (int j = 0; j < kChains; ++j) x[j] = _mm_set1_pd(0.5 + 0.01 * j);
    for (long s = 0; s < steps; ++s)
        for (int j = 0; j < kChains; ++j) x[j] = _mm_add_pd(_mm_mul_pd(x[j], m), a);
    __m128d sum = x[0];
    for (int j = 1; j < kChains; ++j) sum = _mm_add_pd(sum, x[j]);
    double lanes[2];
    _mm_storeu_pd(lanes, sum);
    return lanes[0] + lanes[1];
}

template <int kChains>
__attribute__((target("avx2"), noinline)) double chains_avx2(long steps) {
    const __m256d m = _mm256_set1_pd(kPeakM), a = _mm256_set1_pd(kPeakA);
    __m256d x[kChains];
    for (int j = 0; j < kChains; ++j) x[j] = _mm256_set1_pd(0.5 + 0.01 * j);
    for (long s = 0; s < steps; ++s)
        for (int j = 0; j < kChains; ++j) x[j] = _mm256_add_pd(_mm256_mul_pd(x[j], m), a);
    __m256d sum = x[0];
    for (int j = 1; j < kChains; ++j) sum = _mm256_add_pd(sum, x[j]);
    double lanes[4];
    _mm256_storeu_pd(lanes, sum);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

template <int kChains>
__attribute__((target("avx512f"), noinline)) double chains_avx512(long steps) {
    const __m512d m = _mm512_set1_pd(kPeakM), a = _mm512_set1_pd(kPeakA);
    __m512d x[kChains];
    for (int j = 0; j < kChains; ++j) x[j] = _mm512_set1_pd(0.5 + 0.01 * j);
    for (long s = 0; s < steps; ++s)
        for (int j = 0; j < kChains; ++j) x[j] = _mm512_add_pd(_mm512_mul_pd(x[j], m), a);
    __m512d sum = x[0];
    for (int j = 1; j < kChains; ++j) sum = _mm512_add_pd(sum, x[j]);
    double lanes[8];
    _mm512_storeu_pd(lanes, sum);
    double total = 0.0;
    for (double v : lanes) total += v;
    return total;
}
#endif

// Multiply-add pairs of `steps` steps of the chains of `path`, timed: runs
// them and returns {pairs, seconds}; {0, 0} where no kernel exists.
std::pair<double, double> run_chains(Path path, long steps) {
    double pairs = 0.0, result = 0.0;
    const auto start = std::chrono::steady_clock::now();
#ifdef PFLIK_BENCH_PEAK
    switch (path) {
        case Path::baseline:
            result = chains_sse2<14>(steps);
            pairs = 14.0 * 2 * static_cast<double>(steps);
            break;
        case Path::avx2:
            result = chains_avx2<14>(steps);
            pairs = 14.0 * 4 * static_cast<double>(steps);
            break;
        case Path::avx512:
            result = chains_avx512<24>(steps);
            pairs = 24.0 * 8 * static_cast<double>(steps);
            break;
        default:
            break;
    }
#else
    (void)path;
    (void)steps;
#endif
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(result);
    return {pairs, pairs > 0.0 ? took.count() : 0.0};
}

// The path whose vectors bound a benchmark of `path`: the resolved batched
// path, and baseline for the plain path.
Path peak_path(Path path) {
    const Path resolved = pflik::resolve_path(path);
    return resolved == Path::plain ? Path::baseline : resolved;
}

std::map<Path, double>& peak_rates() {
    static std::map<Path, double> rates;
    return rates;
}

constexpr long kPeakSteps = 200000;

void run_peak(benchmark::State& state, Path path) {
    std::vector<double> rates;
    double pairs = 0.0;
    for (auto _ : state) {
        const std::pair<double, double> run = run_chains(path, kPeakSteps);
        state.SetIterationTime(run.second);
        pairs = run.first;
        rates.push_back(run.second > 0.0 ? run.first / run.second : 0.0);
    }
    const double rate = median(rates);
    if (rate > 0.0) peak_rates()[path] = rate;
    state.counters["madds"] = rate;
    state.counters["pairs_per_run"] = pairs;
    state.SetLabel(std::string(pflik::path_name(path)) + " peak, one core");
}

// The peak rate of `path`'s vectors: the peak benchmark's median, or, when
// that benchmark was filtered out, the median of 21 runs taken now; 0 where
// no kernel exists.
double peak_rate(Path path) {
    const Path p = peak_path(path);
    auto it = peak_rates().find(p);
    if (it != peak_rates().end()) return it->second;
    std::vector<double> rates;
    for (int i = 0; i < 21; ++i) {
        const std::pair<double, double> run = run_chains(p, kPeakSteps);
        if (run.second > 0.0) rates.push_back(run.first / run.second);
    }
    const double rate = rates.empty() ? 0.0 : median(rates);
    if (rate > 0.0) peak_rates()[p] = rate;
    return rate;
}

// madds of a call (multiply_adds per `seconds`) as a fraction of `threads`
// cores at the peak of `path`'s vectors; absent where no peak is known.
void report_of_peak(benchmark::State& state, double multiply_adds, double seconds, Path path,
                    int threads) {
    const double peak = peak_rate(path);
    if (peak > 0.0 && seconds > 0.0)
        state.counters["of_peak"] = multiply_adds / seconds / (peak * threads);
}

std::map<std::string, double>& plain_seconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

// Wall and processor time of one call, in seconds.
struct Took {
    double wall = 0.0;
    double cpu = 0.0;
};

// The processor time of this process so far (every thread), in seconds.
double process_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// One call of the filter on `threads` threads, with diagnostics when d is
// given.
Took time_call(const pflik::bench::Workload& w, const pflik::Model& model,
               std::vector<double>& loglik, Path path, int threads,
               const pflik::Diagnostics& d = pflik::Diagnostics()) {
    pflik::FilterOptions options;
    options.path = path;
    options.threads = threads;
    const double cpu = process_seconds();
    const auto start = std::chrono::steady_clock::now();
    pflik::particle_filter(w.counts, model, loglik.data(), options, d);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(loglik.data());
    return Took{took.count(), process_seconds() - cpu};
}

double seconds_of_call(const pflik::bench::Workload& w, const pflik::Model& model,
                       std::vector<double>& loglik, Path path, int threads) {
    return time_call(w, model, loglik, path, threads).wall;
}

void run_filter(benchmark::State& state, const std::string& name, Path path, int threads) {
    const pflik::bench::Workload& w = workload(name);
    const pflik::Model model = w.view();
    std::vector<double> loglik(static_cast<std::size_t>(w.counts.n_periods));
    double total = 0.0;
    for (auto _ : state) {
        const double took = seconds_of_call(w, model, loglik, path, threads);
        state.SetIterationTime(took);
        total += took;
    }
    const double per_call = total / static_cast<double>(state.iterations());
    const double pp = static_cast<double>(w.counts.n_particles) * w.counts.n_periods;
    state.counters["particle_periods"] =
        benchmark::Counter(pp, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["madds"] =
        benchmark::Counter(w.multiply_adds(), benchmark::Counter::kIsIterationInvariantRate);
    report_of_peak(state, w.multiply_adds(), per_call, path, threads);
    if (path == Path::plain) {
        plain_seconds()[name] = per_call;
    } else if (plain_seconds().count(name)) {
        state.counters["x_plain"] = plain_seconds()[name] / per_call;
    }
    state.SetLabel(pflik::path_name(pflik::resolve_path(path)) + std::string(" threads=") +
                   std::to_string(threads));
}

// Calls of the tiny workload (one particle, one period): us_median is the
// median call in microseconds, the floor that a call's fixed work sets.
void run_tiny(benchmark::State& state, Path path) {
    const pflik::bench::Workload& w = workload("tiny");
    const pflik::Model model = w.view();
    std::vector<double> loglik(static_cast<std::size_t>(w.counts.n_periods));
    std::vector<double> calls;
    for (auto _ : state) {
        const double took = seconds_of_call(w, model, loglik, path, 1);
        state.SetIterationTime(took);
        calls.push_back(took);
    }
    state.counters["us_median"] = 1e6 * median(calls);
    state.SetLabel(pflik::path_name(pflik::resolve_path(path)) + std::string(" threads=1"));
}

// Each iteration times one call of the reference (path `base` on
// base_threads threads) and then one of the automatic path on `threads`
// threads, with all diagnostics when `diagnostics`; x_base is the median of
// the per-pair ratios reference/automatic.
void run_paired(benchmark::State& state, const std::string& name, Path base, int base_threads,
                int threads, bool diagnostics) {
    const pflik::bench::Workload& w = workload(name);
    const pflik::Model model = w.view();
    const std::size_t T = static_cast<std::size_t>(w.counts.n_periods);
    std::vector<double> loglik(T), ess(T), khat(T),
        mean(T * static_cast<std::size_t>(w.counts.n_vars)), std_dev(mean.size());
    pflik::Diagnostics d;
    if (diagnostics) {
        d.ess = ess.data();
        d.khat = khat.data();
        d.mean = mean.data();
        d.std_dev = std_dev.data();
    }
    std::vector<double> ratios, cpu_ratios;
    double base_total = 0.0, base_cpu = 0.0, cpu = 0.0, fast_total = 0.0;
    for (auto _ : state) {
        const Took reference = time_call(w, model, loglik, base, base_threads);
        const Took fast = time_call(w, model, loglik, Path::automatic, threads, d);
        state.SetIterationTime(fast.wall);
        base_total += reference.wall;
        fast_total += fast.wall;
        base_cpu += reference.cpu;
        cpu += fast.cpu;
        ratios.push_back(reference.wall / fast.wall);
        cpu_ratios.push_back(fast.cpu / reference.cpu);
    }
    const double calls = static_cast<double>(state.iterations());
    state.counters["x_base"] = median(ratios);
    state.counters["x_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["x_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["base_ms"] = 1e3 * base_total / calls;
    state.counters["base_cpu_ms"] = 1e3 * base_cpu / calls;
    state.counters["cpu_ms"] = 1e3 * cpu / calls;
    state.counters["cpu_x"] = median(cpu_ratios);
    state.counters["madds"] =
        benchmark::Counter(w.multiply_adds(), benchmark::Counter::kIsIterationInvariantRate);
    report_of_peak(state, w.multiply_adds(), fast_total / calls, Path::automatic, threads);
    state.SetLabel(pflik::path_name(pflik::resolve_path(Path::automatic)) + std::string(" threads=") +
                   std::to_string(threads) + (diagnostics ? " with diagnostics" : "") +
                   " against " + pflik::path_name(base) + " threads=" +
                   std::to_string(base_threads));
}

void register_all() {
    const Path batched[] = {Path::baseline, Path::avx2, Path::avx512};
    // The peaks first, so that every workload after them divides by them.
    for (Path p : batched)
        if (pflik::path_available(p))
            benchmark::RegisterBenchmark((std::string("peak/") + pflik::path_name(p)).c_str(),
                                         run_peak, p)
                ->UseManualTime()
                ->Iterations(41)
                ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("tiny/plain", run_tiny, Path::plain)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("tiny/auto", run_tiny, Path::automatic)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (const std::string& name : pflik::bench::workload_names()) {
        auto add = [&](const std::string& label, Path path, int threads) {
            benchmark::RegisterBenchmark(("filter/" + name + "/" + label).c_str(), run_filter, name,
                                         path, threads)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        };
        add("plain", Path::plain, 1);
        add("auto/threads:1", Path::automatic, 1);
        add("auto/threads:4", Path::automatic, 4);
        for (Path p : batched)
            if (pflik::path_available(p)) add(std::string(pflik::path_name(p)) + "/threads:1", p, 1);
    }
    // Pairs that alternate the two calls, so that both see the same state
    // of the machine: plain against the automatic path on one thread; one
    // thread against four and eight; one thread without diagnostics against
    // one with them. --benchmark_min_time does not apply to them.
    auto pair = [](const std::string& label, const std::string& name, Path base, int base_threads,
                   int threads, bool diagnostics, int pairs) {
        benchmark::RegisterBenchmark(("paired/" + name + "/" + label).c_str(), run_paired, name,
                                     base, base_threads, threads, diagnostics)
            ->UseManualTime()
            ->Iterations(pairs)
            ->Unit(benchmark::kMillisecond);
    };
    for (const std::string& name : pflik::bench::workload_names()) {
        pair("plain_vs_1", name, Path::plain, 1, 1, false, 5);
        pair("1_vs_4", name, Path::automatic, 1, 4, false, 9);
        pair("1_vs_8", name, Path::automatic, 1, 8, false, 9);
        pair("diagnostics", name, Path::automatic, 1, 1, true, 9);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
