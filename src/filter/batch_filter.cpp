// The driver of the batched filter. It keeps the frame of the plain one
// (particle_filter.cpp) and its order of draws: every uniform is drawn by
// the calling thread in stream order (the n_states draws of particle 1,
// then particle 2, ..., then the resampling draw); the per-particle work
// (deviates, propagation, map, log weights, exponentials) is split over
// the threads in whole batches; every sum over particles (the maximum, the
// sum of the weights, the running sums and the resampling search) runs on
// the calling thread in increasing order.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "batch.hpp"
#include "pflik/error.hpp"
#include "pflik/random.hpp"
#include "steps.hpp"
#include "thread_pool.hpp"
#include "uniform_block.hpp"
#include "workspace.hpp"

namespace pflik::detail {
namespace {

// ln(2 pi) as a double.
constexpr double kLog2Pi = 1.8378770664093453;

bool cpu_has(FilterOptions::Path path) {
#if PFLIK_X86_DISPATCH
    __builtin_cpu_init();
    if (path == FilterOptions::Path::avx2) return __builtin_cpu_supports("avx2");
    if (path == FilterOptions::Path::avx512) return __builtin_cpu_supports("avx512f");
#endif
    return path == FilterOptions::Path::baseline;
}

// Particles [begin, end) of thread t when n particles in batches of
// `lanes` are dealt to `threads` threads, whole batches each.
void share(std::size_t n, std::size_t lanes, int threads, int t, std::size_t& begin,
           std::size_t& end) {
    const std::size_t batches = (n + lanes - 1) / lanes;
    const std::size_t per = (batches + static_cast<std::size_t>(threads) - 1) /
                            static_cast<std::size_t>(threads);
    begin = static_cast<std::size_t>(t) * per * lanes;
    end = begin + per * lanes;
    if (begin > n) begin = n;
    if (end > n) end = n;
}

}  // namespace

const BatchKernels* batch_kernels(FilterOptions::Path path) {
    path = resolve_path(path);
    if (!cpu_has(path)) return nullptr;
    switch (path) {
#if PFLIK_X86_DISPATCH
        case FilterOptions::Path::avx512: return &batch_kernels_avx512;
        case FilterOptions::Path::avx2: return &batch_kernels_avx2;
#endif
        case FilterOptions::Path::baseline: return &batch_kernels_baseline;
        default: return nullptr;
    }
}

void batch_filter(const Counts& k, const Model& model, double* loglik,
                  const BatchKernels& kernels, int threads) {
    check_counts(k);
    Workspace ws(k);

    const std::size_t nv = static_cast<std::size_t>(k.n_vars);
    const std::size_t ns = static_cast<std::size_t>(k.n_states);
    const std::size_t no = static_cast<std::size_t>(k.n_obs);
    const std::size_t N = static_cast<std::size_t>(k.n_particles);
    for (std::size_t i = 0; i < nv * N; ++i) ws.particles[i] = 0.0;
    for (std::int32_t t = 0; t < k.n_periods; ++t) loglik[t] = 0.0;
    for (std::size_t i = 0; i < no; ++i) ws.noise_diag[i] = model.obs_noise_scale[i + i * no];

    BatchProblem pr;
    pr.n_states = k.n_states;
    pr.n_quad = k.n_quad;
    pr.n_vars = k.n_vars;
    pr.n_obs = k.n_obs;
    pr.trans_const = model.trans_const;
    pr.trans_matrix = model.trans_matrix;
    pr.shock_loading = model.shock_loading;
    pr.obs_loading = model.obs_loading;
    pr.quad_const = model.quad_const;
    pr.quad_linear = model.quad_linear;
    pr.quad_hessian = model.quad_hessian;
    pr.init_mean = model.init_mean;
    pr.init_chol = model.init_chol;
    pr.noise_diag = ws.noise_diag;
    // The plain scoring's residual scratch is free here and holds the
    // per-period differences obs_row - obs_const.
    double* const obs_centred = ws.residual;
    pr.obs_centred = obs_centred;

    // No more threads than batches; each thread gets its own scratch, taken
    // with the workspace before any loop.
    const std::size_t lanes = kernels.lanes;
    const std::size_t batches = (N + lanes - 1) / lanes;
    int wanted = threads < 1 ? 1 : threads;
    if (static_cast<std::size_t>(wanted) > batches) wanted = batches > 0 ? static_cast<int>(batches) : 1;
    const std::size_t align = 64 / sizeof(double);
    const std::size_t per_thread = (scratch_doubles(pr, lanes) + align - 1) / align * align;
    const std::size_t scratch_total = per_thread * static_cast<std::size_t>(wanted) + align;
    std::unique_ptr<double[]> scratch_storage(new (std::nothrow) double[scratch_total]);
    if (!scratch_storage) {
        throw Error("pflik:outOfMemory", "could not allocate the filter's batch scratch of " +
                                             std::to_string(scratch_total) + " doubles");
    }
    double* scratch = scratch_storage.get();
    while (reinterpret_cast<std::uintptr_t>(scratch) % 64 != 0) ++scratch;

    UniformBlock source(k.seed);
    ThreadPool pool(wanted);
    const int T = pool.size();
    auto thread_scratch = [&](int t) { return scratch + per_thread * static_cast<std::size_t>(t); };

    // One step (the initial cloud or a period's propagation) over all
    // particles, in chunks of whole batches. The calling thread draws the
    // uniforms of chunk after chunk in stream order and publishes each
    // chunk; all threads take chunks in turn and run
    //   work(begin, end, uniforms, scratch)
    // on a chunk once it is published. Chunk [b, e) keeps its
    // (e - b)*n_states uniforms in the last doubles of its own columns of
    // `to`, [e*n_vars - (e - b)*n_states, e*n_vars): the columns a batch
    // writes end at or before the first uniform a later batch of the chunk
    // reads, because n_states <= n_vars, so no other storage is needed.
    const std::size_t chunk = lanes * 16;
    const std::size_t chunks = (N + chunk - 1) / chunk;
    auto chunk_range = [&](std::size_t c, std::size_t& b, std::size_t& e) {
        b = c * chunk;
        e = b + chunk < N ? b + chunk : N;
    };
    auto draw_chunk = [&](double* to, std::size_t c) {
        std::size_t b, e;
        chunk_range(c, b, e);
        double* const u = to + e * nv - (e - b) * ns;
        source.fill(u, (e - b) * ns);
        return u;
    };
    auto run_step = [&](double* to, auto&& work) {
        if (T == 1) {
            for (std::size_t c = 0; c < chunks; ++c) {
                std::size_t b, e;
                chunk_range(c, b, e);
                const double* u = draw_chunk(to, c);
                work(b, e, u, thread_scratch(0));
            }
            return;
        }
        std::atomic<std::size_t> drawn{0};
        std::atomic<std::size_t> next{0};
        pool.run([&](int th) {
            if (th == 0) {
                for (std::size_t c = 0; c < chunks; ++c) {
                    draw_chunk(to, c);
                    drawn.store(c + 1, std::memory_order_release);
                }
            }
            for (;;) {
                const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks) break;
                while (drawn.load(std::memory_order_acquire) <= c) ThreadPool::pause();
                std::size_t b, e;
                chunk_range(c, b, e);
                work(b, e, to + e * nv - (e - b) * ns, thread_scratch(th));
            }
        });
    };
    // Particles [begin, end) of thread t for the per-particle loops.
    auto range = [&](int t, std::size_t& b, std::size_t& e) { share(N, lanes, T, t, b, e); };

    run_step(ws.particles, [&](std::size_t b, std::size_t e, const double* u, double* scr) {
        kernels.initial_cloud(pr, u, ws.particles, b, e, scr);
    });
    if (k.n_periods < 1) return;

    const double gauss_const = (static_cast<double>(k.n_obs) * 0.5) * kLog2Pi;
    pr.weight_const = -(log_noise_det(k.n_obs, ws.noise_diag) + gauss_const);
    const double n_double = static_cast<double>(k.n_particles);
    const std::int32_t n = k.n_particles;
    double* const lw = ws.log_weights;
    double* const w = ws.weights;
    double* const cum = ws.cum_weights;
    double* const points = ws.sample_points;
    // Resampling is carried out by the next period's propagation, which
    // reads each particle from its ancestor's column; the ancestors are
    // kept in sample_points. The initial cloud has none.
    const double* ancestors = nullptr;

    for (std::int32_t t = 1; t <= k.n_periods; ++t) {
        fill_obs_row(k, model, t, ws.obs_row);
        for (std::size_t i = 0; i < no; ++i) obs_centred[i] = ws.obs_row[i] - model.obs_const[i];
        const double* const from = ws.particles;
        double* const to = ws.new_particles;
        run_step(to, [&](std::size_t b, std::size_t e, const double* u, double* scr) {
            kernels.propagate_and_weigh(pr, u, from, ancestors, to, lw, b, e, scr);
        });
        // The propagated cloud, in particle order, is the current one.
        std::swap(ws.particles, ws.new_particles);

        // The period's log-likelihood as in period_loglik: maximum m (NaN
        // never replaces it), shift and exponentials, sum s, normalisation.
        double m = -std::numeric_limits<double>::infinity();
        for (std::int32_t j = 0; j < n; ++j)
            if (lw[j] > m) m = lw[j];
        pool.run([&](int th) {
            std::size_t b, e;
            range(th, b, e);
            for (std::size_t j = b; j < e; ++j) {
                lw[j] = lw[j] - m;
                w[j] = std::exp(lw[j]);
            }
        });
        double s = 0.0;
        for (std::int32_t j = 0; j < n; ++j) s = s + w[j];
        for (std::int32_t j = 0; j < n; ++j) w[j] = w[j] / s;
        loglik[t - 1] = (std::log(s) - std::log(n_double)) + m;

        // Systematic resampling as in systematic_resample, up to the copy:
        // point i's ancestor replaces the point in sample_points(i) once the
        // search has passed it (an index below 2^31, exact as a double).
        cum[0] = w[0];
        for (std::int32_t i = 1; i < n; ++i) cum[i] = cum[i - 1] + w[i];
        const double u = source.draw();
        for (std::int32_t i = 0; i < n; ++i)
            points[i] = ((u - 1.0) + static_cast<double>(i + 1)) / n_double;
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            while (j < n - 1 && points[i] > cum[j]) ++j;
            points[i] = static_cast<double>(j);
        }
        ancestors = points;
    }
}

}  // namespace pflik::detail

namespace pflik {

FilterOptions::Path resolve_path(FilterOptions::Path path) {
    if (path != FilterOptions::Path::automatic) return path;
    if (detail::cpu_has(FilterOptions::Path::avx512)) return FilterOptions::Path::avx512;
    if (detail::cpu_has(FilterOptions::Path::avx2)) return FilterOptions::Path::avx2;
    return FilterOptions::Path::baseline;
}

bool path_available(FilterOptions::Path path) {
    return path == FilterOptions::Path::automatic || path == FilterOptions::Path::plain ||
           detail::batch_kernels(path) != nullptr;
}

const char* path_name(FilterOptions::Path path) {
    switch (path) {
        case FilterOptions::Path::automatic: return "automatic";
        case FilterOptions::Path::plain: return "plain";
        case FilterOptions::Path::baseline: return "baseline";
        case FilterOptions::Path::avx2: return "avx2";
        case FilterOptions::Path::avx512: return "avx512";
    }
    return "unknown";
}

}  // namespace pflik
