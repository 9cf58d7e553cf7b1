// Google Benchmark of the filter on the three workloads: the plain scalar
// path, the automatic batched path on 1 and 4 threads, and each batched
// path this CPU runs. Counters per benchmark:
//   particle_periods  n_particles * n_periods per second
//   madds             multiply-adds per second (Workload::multiply_adds)
//   x_plain           speed-up over the plain path of the same workload
//                     (the plain benchmark runs first)
// and paired benchmarks (paired/...), which alternate a reference call and a
// call of the automatic path so that both see the same state of the
// machine; their x_base is the median of the per-pair time ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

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

// One call of the filter on `threads` threads, in seconds.
double seconds_of_call(const pflik::bench::Workload& w, const pflik::Model& model,
                       std::vector<double>& loglik, Path path, int threads) {
    pflik::FilterOptions options;
    options.path = path;
    options.threads = threads;
    const auto start = std::chrono::steady_clock::now();
    pflik::particle_filter(w.counts, model, loglik.data(), options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(loglik.data());
    return took.count();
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
// threads; x_base is the median of the per-pair ratios reference/automatic.
void run_paired(benchmark::State& state, const std::string& name, Path base, int base_threads,
                int threads) {
    const pflik::bench::Workload& w = workload(name);
    const pflik::Model model = w.view();
    std::vector<double> loglik(static_cast<std::size_t>(w.counts.n_periods));
    std::vector<double> ratios;
    double base_total = 0.0;
    for (auto _ : state) {
        const double reference = seconds_of_call(w, model, loglik, base, base_threads);
        const double fast = seconds_of_call(w, model, loglik, Path::automatic, threads);
        state.SetIterationTime(fast);
        base_total += reference;
        ratios.push_back(reference / fast);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 == 1 ? ratios[n / 2] : 0.5 * (ratios[n / 2 - 1] + ratios[n / 2]);
    state.counters["x_base"] = median;
    state.counters["x_min"] = ratios.front();
    state.counters["x_max"] = ratios.back();
    state.counters["base_ms"] = 1e3 * base_total / static_cast<double>(state.iterations());
    state.counters["madds"] =
        benchmark::Counter(w.multiply_adds(), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(pflik::path_name(pflik::resolve_path(Path::automatic)) + std::string(" threads=") +
                   std::to_string(threads) + " against " + pflik::path_name(base) +
                   " threads=" + std::to_string(base_threads));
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
    // of the machine: plain against the automatic path on one thread, and
    // dsge on one thread against four. Five pairs (seven for the threads);
    // --benchmark_min_time does not apply to them.
    for (const std::string& name : pflik::bench::workload_names()) {
        benchmark::RegisterBenchmark(("paired/" + name + "/plain_vs_1").c_str(), run_paired, name,
                                     Path::plain, 1, 1)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("paired/dsge/1_vs_4", run_paired, "dsge", Path::automatic, 1, 4)
        ->UseManualTime()
        ->Iterations(7)
        ->Unit(benchmark::kMillisecond);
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
