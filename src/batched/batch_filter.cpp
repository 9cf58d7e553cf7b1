// The driver of the batched filter. It keeps the frame of the plain one
// (plain/plain_filter.cpp) and its order of draws: every uniform is drawn
// by the calling thread in stream order (the n_states draws of particle 1,
// then particle 2, ..., then the resampling draw). A step (the initial
// cloud, or a period's resampling, propagation and scoring) runs chunk by
// chunk through the scheduler's pipeline: the calling thread finds the
// chunk's ancestors (Resampler) and draws its uniforms, then some thread
// runs the kernels on it. The period's weights and their sum follow
// (weighing.cpp); resampling is done by the next period's propagation,
// which reads each particle from its ancestor.
#include "batched/batch_filter.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "batched/batch_storage.hpp"
#include "batched/chunks.hpp"
#include "batched/resampler.hpp"
#include "batched/scheduler.hpp"
#include "batched/weighing.hpp"
#include "filter/check_counts.hpp"
#include "filter/diagnostics.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "plain/steps.hpp"
#include "random/uniform_block.hpp"
#include "support/thread_pool.hpp"

namespace pflik::detail {
namespace {

// Threads asked for, at least 1 and at most one per batch.
int thread_count(int threads, std::size_t batches) {
    const std::size_t most = batches > 0 ? batches : 1;
    const std::size_t wanted = threads < 1 ? 1 : static_cast<std::size_t>(threads);
    return static_cast<int>(std::min(wanted, most));
}

// The kernels' view of the counts and the model, without the storage.
BatchProblem problem_of(const Counts& k, const Model& model) {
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
    return pr;
}

// The state of one call: everything below is owned by it and released with
// it.
class BatchRun {
public:
    BatchRun(const Counts& k, const Model& model, const BatchKernels& kernels, int threads)
        : k_(k),
          model_(model),
          kernels_(kernels),
          chunks_(static_cast<std::size_t>(k.n_particles), kernels.lanes * kChunkBatches),
          pool_(thread_count(threads, (chunks_.particles + kernels.lanes - 1) / kernels.lanes)),
          scheduler_(pool_, chunks_.count),
          pr_(problem_of(k, model)),
          st_(k, pr_, kernels.lanes, chunks_, pool_.size()),
          source_(k.seed, kernels.regenerate),
          resampler_(k.n_particles, st_.weights.data(), st_.cum_weights.data(),
                     st_.ancestors.data()) {
        const std::size_t no = static_cast<std::size_t>(k.n_obs);
        for (std::size_t i = 0; i < no; ++i) st_.noise_diag[i] = model.obs_noise_scale[i + i * no];
        pr_.noise_diag = st_.noise_diag.data();
        pr_.obs_centred = st_.obs_centred.data();
        pr_.weight_const = -(log_noise_det(k.n_obs, st_.noise_diag.data()) + gauss_constant(k.n_obs));
    }

    // The starting cloud from the first draws of the stream.
    void initial_cloud() {
        double* const to = st_.cloud.data();
        step(to, false, [&](std::size_t c, double* uniforms, const ThreadScratch& scratch) {
            kernels_.initial_cloud(pr_, uniforms, to, chunks_.begin(c), chunks_.end(c), scratch);
        });
    }

    // Period t (1-based): resampling of the previous period's cloud (none
    // after the initial one), propagation and scoring, the period's
    // log-likelihood, and the draw of its resampling.
    double period(std::int32_t t, const Diagnostics& d) {
        fill_obs_row(k_, model_, t, st_.obs_row.data());
        for (std::size_t i = 0; i < static_cast<std::size_t>(k_.n_obs); ++i)
            st_.obs_centred[i] = st_.obs_row[i] - model_.obs_const[i];
        const double* const from = st_.cloud.data();
        double* const to = st_.next_cloud.data();
        const std::int32_t* const ancestors = t > 1 ? resampler_.ancestors() : nullptr;
        double* const lw = st_.log_weights.data();
        step(to, t > 1, [&](std::size_t c, double* uniforms, const ThreadScratch& scratch) {
            const std::size_t b = chunks_.begin(c), e = chunks_.end(c);
            kernels_.propagate_and_weigh(pr_, uniforms, from, ancestors, to, lw, b, e, scratch);
            st_.chunk_max[c] = largest(lw, b, e);
        });
        std::swap(st_.cloud, st_.next_cloud);

        double m = 0.0;
        const double s = weigh(scheduler_, chunks_, st_.chunk_max.data(), lw, st_.weights.data(), &m);
        const double value = log_mean_weight(s, k_.n_particles, m);
        if (wanted(d)) diagnose(d, t, value, s);
        resampler_.start(source_.draw(), s);
        return value;
    }

private:
    // The period's diagnostics from the propagated cloud, batch by batch,
    // with the weights normalised as the resampler will: w(j) / s.
    void diagnose(const Diagnostics& d, std::int32_t t, double loglik_t, double s) {
        const double* const w = st_.weights.data();
        const double* const cloud = st_.cloud.data();
        const std::size_t N = chunks_.particles, nv = static_cast<std::size_t>(k_.n_vars);
        const std::size_t lanes = kernels_.lanes;
        period_diagnostics(
            d, t, k_.n_periods, k_.n_vars, loglik_t, [&](std::size_t j) { return w[j] / s; },
            [&](auto&& f) {
                for (std::size_t b = 0; b < N; b += lanes) {
                    const std::size_t width = N - b < lanes ? N - b : lanes;
                    for (std::size_t l = 0; l < width; ++l)
                        f(b + l, cloud + b * nv + l, static_cast<std::ptrdiff_t>(width));
                }
            });
    }

    // One step over all chunks: on the calling thread, chunk after chunk,
    // the ancestors of its particles (when `resample`) and its uniforms;
    // then kernel(c, uniforms, scratch) on some thread.
    //
    // On one thread the kernel reads the uniforms where they were drawn, in
    // the cached buffer `staged`. On several, each chunk's uniforms are
    // copied on into its own stretch of `to`: chunk [b, e) keeps its
    // (e - b) * n_states uniforms in the last doubles of that stretch,
    // [e * n_vars - (e - b) * n_states, e * n_vars). The batches write
    // their particles in order from b * n_vars on, and what a batch writes
    // ends at or before the first value a later batch of the chunk reads,
    // because n_states <= n_vars, so no other storage is needed.
    template <class Kernel>
    void step(double* to, bool resample, Kernel&& kernel) {
        const std::size_t ns = static_cast<std::size_t>(k_.n_states);
        const std::size_t nv = static_cast<std::size_t>(k_.n_vars);
        const bool in_place = pool_.size() == 1;
        auto uniforms_of = [&](std::size_t c) {
            const std::size_t b = chunks_.begin(c), e = chunks_.end(c);
            return in_place ? st_.staged.data() : to + e * nv - (e - b) * ns;
        };
        scheduler_.pipeline(
            [&](std::size_t c) {
                const std::size_t b = chunks_.begin(c), e = chunks_.end(c);
                if (resample) resampler_.search(b, e);
                source_.fill_lanes(st_.staged.data(), e - b, ns, kernels_.lanes);
                if (!in_place) std::copy(st_.staged.data(), st_.staged.data() + (e - b) * ns, uniforms_of(c));
            },
            [&](std::size_t c, int thread) { kernel(c, uniforms_of(c), st_.scratch(thread)); });
    }

    const Counts k_;
    const Model model_;
    const BatchKernels& kernels_;
    const Chunks chunks_;
    ThreadPool pool_;
    ChunkScheduler scheduler_;
    BatchProblem pr_;
    BatchStorage st_;
    UniformBlock source_;
    Resampler resampler_;
};

}  // namespace

void batch_filter(const Counts& k, const Model& model, double* loglik,
                  const BatchKernels& kernels, int threads, const Diagnostics& d) {
    check_counts(k);
    check_diagnostics(d);
    // The same bound on the call's storage as the plain path's, before any
    // of it or any thread is acquired.
    const std::string problem = workspace_problem(k);
    if (!problem.empty()) throw Error("pflik:outOfMemory", problem);

    BatchRun run(k, model, kernels, threads);
    for (std::int32_t t = 0; t < k.n_periods; ++t) loglik[t] = 0.0;
    run.initial_cloud();
    for (std::int32_t t = 1; t <= k.n_periods; ++t) loglik[t - 1] = run.period(t, d);
}

}  // namespace pflik::detail
