// Google Benchmark of the filter on the three workloads: the plain scalar
// path, the automatic batched path on 1 and 4 threads, and each batched
// path this CPU runs. Counters per benchmark:
//   particle_periods  n_particles * n_periods per second
//   madds             multiply-adds per second (Workload::multiply_adds)
//   x_plain           speed-up over the plain path of the same workload
//                     (the plain benchmark runs first)
// and paired benchmarks (paired/...), which alternate a reference call and a
// call of the automatic path so that both see the same state of the
// machine; their x_base is the median of the per-pair time ratios, cpu_ms
// and base_cpu_ms the processor time (user + system, all threads) of a
// call, cpu_x their median ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <ctime>

#include "pflik/filter.hpp"
#include "workloads.hpp"

namespace {

using Path = pflik::FilterOptions::Path;

const pflik::bench::Workload& workload(const std::string& name) {
    static std::map<std::string, pflik::bench::Workload> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, pflik::bench::make_workload(name)).first;
    return it->second;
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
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
    if (path == Path::plain) {
        plain_seconds()[name] = per_call;
    } else if (plain_seconds().count(name)) {
        state.counters["x_plain"] = plain_seconds()[name] / per_call;
    }
    state.SetLabel(pflik::path_name(pflik::resolve_path(path)) + std::string(" threads=") +
                   std::to_string(threads));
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
    std::vector<double> loglik(T), ess(T), mean(T * static_cast<std::size_t>(w.counts.n_vars)),
        std_dev(mean.size());
    pflik::Diagnostics d;
    if (diagnostics) {
        d.ess = ess.data();
        d.mean = mean.data();
        d.std_dev = std_dev.data();
    }
    std::vector<double> ratios, cpu_ratios;
    double base_total = 0.0, base_cpu = 0.0, cpu = 0.0;
    for (auto _ : state) {
        const Took reference = time_call(w, model, loglik, base, base_threads);
        const Took fast = time_call(w, model, loglik, Path::automatic, threads, d);
        state.SetIterationTime(fast.wall);
        base_total += reference.wall;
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
    state.SetLabel(pflik::path_name(pflik::resolve_path(Path::automatic)) + std::string(" threads=") +
                   std::to_string(threads) + (diagnostics ? " with diagnostics" : "") +
                   " against " + pflik::path_name(base) + " threads=" +
                   std::to_string(base_threads));
}

void register_all() {
    const Path batched[] = {Path::baseline, Path::avx2, Path::avx512};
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
