// The driver of the batched filter. It keeps the frame of the plain one
// (particle_filter.cpp) and its order of draws: every uniform is drawn by
// the calling thread in stream order (the n_states draws of particle 1,
// then particle 2, ..., then the resampling draw); the per-particle work
// (deviates, propagation, map, log weights, exponentials) is split over
// the threads in chunks of whole batches; every sum over particles (the
// sum of the weights, the running sums and the resampling search) runs on
// the calling thread in increasing order, and the maximum is taken over
// the chunks' maxima in chunk order. The resampling search of a period
// runs on the calling thread inside the next period's propagation, chunk
// by chunk ahead of the draws and the workers.
#include <algorithm>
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

bool cpu_has(FilterOptions::Path path) {
#if PFLIK_X86_DISPATCH
    __builtin_cpu_init();
    if (path == FilterOptions::Path::avx2) return __builtin_cpu_supports("avx2");
    if (path == FilterOptions::Path::avx512) return __builtin_cpu_supports("avx512f");
#endif
    return path == FilterOptions::Path::baseline;
}

// Particles per chunk of the pipelined steps.
std::size_t chunk_particles(std::size_t lanes) { return lanes * kChunkBatches; }

std::size_t chunks_of(std::size_t n, std::size_t lanes) {
    const std::size_t chunk = chunk_particles(lanes);
    const std::size_t c = (n + chunk - 1) / chunk;
    return c > 0 ? c : 1;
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
    pr.n_particles = k.n_particles;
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
    // The uniforms of a chunk are drawn into a buffer of their own after the
    // threads' scratch, which stays in the cache from chunk to chunk: one
    // thread computes the chunk from there, several threads from a
    // straight copy in the chunk's stretch of the cloud (see run_step).
    const std::size_t uniform_doubles = chunk_particles(lanes) * ns;
    const std::size_t scratch_total =
        per_thread * static_cast<std::size_t>(wanted) + uniform_doubles + align;
    std::unique_ptr<double[]> scratch_storage(new (std::nothrow) double[scratch_total]);
    if (!scratch_storage) {
        throw Error("pflik:outOfMemory", "could not allocate the filter's batch scratch of " +
                                             std::to_string(scratch_total) + " doubles");
    }
    double* scratch = scratch_storage.get();
    while (reinterpret_cast<std::uintptr_t>(scratch) % 64 != 0) ++scratch;

    std::unique_ptr<double[]> chunk_max_storage(new (std::nothrow) double[chunks_of(N, lanes)]);
    if (!chunk_max_storage) {
        throw Error("pflik:outOfMemory", "could not allocate the filter's chunk maxima");
    }

    // Per chunk, the last period whose exponentials are done.
    std::unique_ptr<std::atomic<std::int32_t>[]> chunk_done(
        new (std::nothrow) std::atomic<std::int32_t>[chunks_of(N, lanes)]);
    if (!chunk_done) {
        throw Error("pflik:outOfMemory", "could not allocate the filter's chunk flags");
    }
    for (std::size_t c = 0; c < chunks_of(N, lanes); ++c) chunk_done[c].store(0);

    UniformBlock source(k.seed);
    ThreadPool pool(wanted);
    const int T = pool.size();
    auto thread_scratch = [&](int t) { return scratch + per_thread * static_cast<std::size_t>(t); };

    // One step (the initial cloud or a period's propagation) over all
    // particles, in chunks of whole batches. The calling thread runs
    //   prepare(c)
    // for chunk after chunk (the resampling search of the chunk's
    // particles) and draws the chunk's uniforms in stream order into the
    // cached buffer `staged`. On one thread it then runs
    //   work(c, begin, end, uniforms, scratch)
    // on the chunk itself (the kernels turn the uniforms into deviates in
    // place). On several, it copies them on and publishes the chunk, and all
    // threads take published chunks in turn and run work on them. Chunk
    // [b, e) then keeps its (e - b)*n_states uniforms in the last doubles of
    // its own stretch of `to`, [e*n_vars - (e - b)*n_states, e*n_vars): the
    // batches write their particles in order from b*n_vars on, and what a
    // batch writes ends at or before the first value a later batch of the
    // chunk reads, because n_states <= n_vars, so no other storage is
    // needed.
    const std::size_t chunk = chunk_particles(lanes);
    const std::size_t chunks = (N + chunk - 1) / chunk;
    auto chunk_range = [&](std::size_t c, std::size_t& b, std::size_t& e) {
        b = c * chunk;
        e = b + chunk < N ? b + chunk : N;
    };
    double* const staged = scratch + per_thread * static_cast<std::size_t>(wanted);
    auto draw_chunk = [&](double* to, std::size_t c) {
        std::size_t b, e;
        chunk_range(c, b, e);
        double* const u = to + e * nv - (e - b) * ns;
        source.fill_lanes(staged, e - b, ns, lanes);
        std::copy(staged, staged + (e - b) * ns, u);
        return u;
    };
    auto run_step = [&](double* to, auto&& prepare, auto&& work) {
        if (T == 1) {
            for (std::size_t c = 0; c < chunks; ++c) {
                std::size_t b, e;
                chunk_range(c, b, e);
                prepare(c, b, e);
                source.fill_lanes(staged, e - b, ns, lanes);
                work(c, b, e, staged, thread_scratch(0));
            }
            return;
        }
        std::atomic<std::size_t> drawn{0};
        std::atomic<std::size_t> next{0};
        pool.run([&](int th) {
            if (th == 0) {
                for (std::size_t c = 0; c < chunks; ++c) {
                    std::size_t b, e;
                    chunk_range(c, b, e);
                    prepare(c, b, e);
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
                work(c, b, e, to + e * nv - (e - b) * ns, thread_scratch(th));
            }
        });
    };

    auto nothing = [](std::size_t, std::size_t, std::size_t) {};
    run_step(ws.particles, nothing,
             [&](std::size_t, std::size_t b, std::size_t e, double* u, double* scr) {
                 kernels.initial_cloud(pr, u, ws.particles, b, e, scr);
             });
    if (k.n_periods < 1) return;

    const double gauss_const = gauss_constant(k.n_obs);
    pr.weight_const = -(log_noise_det(k.n_obs, ws.noise_diag) + gauss_const);
    const double n_double = static_cast<double>(k.n_particles);
    const std::int32_t n = k.n_particles;
    double* const lw = ws.log_weights;
    double* const w = ws.weights;
    double* const cum = ws.cum_weights;
    double* const points = ws.sample_points;
    double* const chunk_max = chunk_max_storage.get();
    // Resampling is carried out by the next period's propagation, which
    // reads each particle from its ancestor's column; the ancestors are
    // kept in sample_points. The initial cloud has none.
    const double* ancestors = nullptr;

    // The resampling search of systematic_resample, one chunk of points at
    // a time: point i = ((u - 1) + i) / N (1-based i) selects the first j,
    // searching on from the previous point's, with cum(j) >= point i, and
    // never a particle past N. Point i's ancestor goes into
    // sample_points(i) (an index below 2^31, exact as a double). The
    // normalised weights w(j) = w(j) / s and their running sums cum(j) are
    // formed in order as far as the search needs them, a stretch at a time.
    //
    // While the running sums formed so far never decrease (nor are NaN),
    // the comparisons point > cum(j), cum(j + 1), ... hold for a first
    // stretch and fail after it, so the number that hold among four
    // consecutive ones is the number of steps the search takes among them;
    // the search then takes four at a time without a branch per step.
    double u = 0.0;
    double s = 0.0;
    std::int32_t j = 0;
    std::int32_t summed = 0;  // w and cum are final in [0, summed)
    bool rising = true;       // cum never decreases in [0, summed)
    auto extend = [&](std::int32_t needed) {
        std::int32_t stop = needed + 256;
        if (stop > n) stop = n;
        std::int32_t i = summed;
        if (i == 0) {
            w[0] = w[0] / s;
            cum[0] = w[0];
            rising = cum[0] == cum[0];
            i = 1;
        }
        for (std::int32_t d = i; d < stop; ++d) w[d] = w[d] / s;
        bool up = rising;
        for (; i < stop; ++i) {
            cum[i] = cum[i - 1] + w[i];
            up = up & (cum[i] >= cum[i - 1]);
        }
        rising = up;
        summed = stop;
    };
    auto search = [&](std::size_t, std::size_t b, std::size_t e) {
        if (ancestors == nullptr) return;
        for (std::size_t i = b; i < e; ++i) {
            const double point =
                ((u - 1.0) + static_cast<double>(static_cast<std::int32_t>(i) + 1)) / n_double;
            for (;;) {
                if (j + 4 < n) {
                    if (j + 4 > summed) extend(j + 3);
                    if (rising) {
                        const std::int32_t steps =
                            static_cast<std::int32_t>(point > cum[j]) +
                            static_cast<std::int32_t>(point > cum[j + 1]) +
                            static_cast<std::int32_t>(point > cum[j + 2]) +
                            static_cast<std::int32_t>(point > cum[j + 3]);
                        j += steps;
                        if (steps < 4) break;
                        continue;
                    }
                }
                while (j < n - 1) {
                    if (j >= summed) extend(j);
                    if (!(point > cum[j])) break;
                    ++j;
                }
                break;
            }
            points[i] = static_cast<double>(j);
        }
    };

    // Shift and exponentials chunk by chunk, and the sum s of the weights
    // in increasing j: the calling thread adds each chunk once its
    // exponentials are done, and computes chunks itself while it waits.
    auto exponentials = [&](std::size_t c, double m) {
        std::size_t b, e;
        chunk_range(c, b, e);
        for (std::size_t i = b; i < e; ++i) {
            lw[i] = lw[i] - m;
            w[i] = std::exp(lw[i]);
        }
    };
    auto add_chunk = [&](std::size_t c) {
        std::size_t b, e;
        chunk_range(c, b, e);
        for (std::size_t i = b; i < e; ++i) s = s + w[i];
    };
    auto weigh = [&](double m, std::int32_t t) {
        s = 0.0;
        if (T == 1) {
            for (std::size_t c = 0; c < chunks; ++c) exponentials(c, m);
            for (std::size_t c = 0; c < chunks; ++c) add_chunk(c);
            return;
        }
        std::atomic<std::size_t> next{0};
        pool.run([&](int th) {
            if (th != 0) {
                for (;;) {
                    const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
                    if (c >= chunks) return;
                    exponentials(c, m);
                    chunk_done[c].store(t, std::memory_order_release);
                }
            }
            std::size_t added = 0;
            while (added < chunks) {
                if (chunk_done[added].load(std::memory_order_acquire) == t) {
                    add_chunk(added++);
                    continue;
                }
                const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
                if (c < chunks) {
                    exponentials(c, m);
                    chunk_done[c].store(t, std::memory_order_release);
                } else {
                    ThreadPool::pause();
                }
            }
        });
    };

    for (std::int32_t t = 1; t <= k.n_periods; ++t) {
        fill_obs_row(k, model, t, ws.obs_row);
        for (std::size_t i = 0; i < no; ++i) obs_centred[i] = ws.obs_row[i] - model.obs_const[i];
        const double* const from = ws.particles;
        double* const to = ws.new_particles;
        // Each chunk's maximum log weight (NaN never replaces it), as the
        // first step of period_loglik takes it over the chunk.
        run_step(to, search,
                 [&](std::size_t c, std::size_t b, std::size_t e, double* uc, double* scr) {
                     kernels.propagate_and_weigh(pr, uc, from, ancestors, to, lw, b, e, scr);
                     double mc = -std::numeric_limits<double>::infinity();
                     for (std::size_t i = b; i < e; ++i)
                         if (lw[i] > mc) mc = lw[i];
                     chunk_max[c] = mc;
                 });
        // The propagated cloud, in particle order, is the current one.
        std::swap(ws.particles, ws.new_particles);

        // The period's log-likelihood as in period_loglik. The maximum m over
        // the chunks' maxima in chunk order is the first largest log weight,
        // as over all of them; then the shift and exponentials and the sum s.
        double m = -std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < chunks; ++c)
            if (chunk_max[c] > m) m = chunk_max[c];
        weigh(m, t);
        loglik[t - 1] = (std::log(s) - std::log(n_double)) + m;

        // Systematic resampling as in systematic_resample: the one draw; the
        // normalisation, running sums and search follow in the next
        // period's propagation, which reads each particle from its ancestor.
        u = source.draw();
        j = 0;
        summed = 0;
        rising = true;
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
