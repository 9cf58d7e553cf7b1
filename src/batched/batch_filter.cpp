// The driver of the batched filter. It keeps the frame of the plain one
// (plain/plain_filter.cpp) and its order of draws: the stream is drawn by
// the calling thread in stream order (the n_states draws of particle 1,
// then particle 2, ..., then the resampling draw), and a particle's draws
// are the same whichever thread computes it. A step (the initial cloud,
// or a period's resampling, propagation and scoring) runs chunk by chunk
// (see step): each chunk's ancestors (Resampler), its uniforms, then the
// kernels. The period's weights and their sum follow (weighing.cpp);
// resampling is done by the next period's propagation, which reads each
// particle from its ancestor. Only the sums over particles (the weights'
// sum, the running sums) and the stream's generation run on the calling
// thread alone, each in its fixed order.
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
#include "support/cores.hpp"
#include "support/thread_pool.hpp"

namespace pflik::detail {
namespace {

// Threads asked for, at least 1 and at most one per batch and one per core
// this process may use.
int thread_count(int threads, std::size_t batches) {
    std::size_t most = batches > 0 ? batches : 1;
    most = std::min(most, static_cast<std::size_t>(usable_cores()));
    const std::size_t wanted = threads < 1 ? 1 : static_cast<std::size_t>(threads);
    return static_cast<int>(std::min(wanted, most));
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
          threaded_(pool_.size() > 1),
          scheduler_(pool_, chunks_.count),
          pr_(batch_problem(k, model)),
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
        if (threaded_) source_.fill(stream_of(0), stream_length(0));
        double* const to = st_.cloud.data();
        step(0, [&](std::size_t c, double* uniforms, const ThreadScratch& scratch) {
            kernels_.initial_cloud(pr_, uniforms, to, chunks_.begin(c), chunks_.end(c), scratch);
        });
    }

    // Period t (1-based): resampling of the previous period's cloud (none
    // after the initial one), propagation and scoring, the period's
    // log-likelihood, its diagnostics, and the draw of its resampling.
    double period(std::int32_t t, const Diagnostics& d) {
        fill_obs_row(k_, model_, t, st_.obs_row.data());
        for (std::size_t i = 0; i < static_cast<std::size_t>(k_.n_obs); ++i)
            st_.obs_centred[i] = st_.obs_row[i] - model_.obs_const[i];
        const double* const from = st_.cloud.data();
        double* const to = st_.next_cloud.data();
        const std::int32_t* const ancestors = t > 1 ? resampler_.ancestors() : nullptr;
        double* const lw = st_.log_weights.data();
        step(t, [&](std::size_t c, double* uniforms, const ThreadScratch& scratch) {
            const std::size_t b = chunks_.begin(c), e = chunks_.end(c);
            kernels_.propagate_and_weigh(pr_, uniforms, from, ancestors, to, lw, b, e, scratch);
            st_.chunk_max[c] = largest(lw, b, e);
        });
        std::swap(st_.cloud, st_.next_cloud);
        double m = 0.0;
        const double s = weigh(scheduler_, chunks_, st_.chunk_max.data(), lw, st_.weights.data(), &m);

        const double value = log_mean_weight(s, k_.n_particles, m);
        if (wanted(d)) diagnose(d, t, value, s);
        const double u = threaded_ ? stream_of(t)[stream_length(t) - 1] : source_.draw();
        resampler_.start(u, s);
        if (threaded_) resampler_.restart();
        return value;
    }

private:
    // The draws of step t: n_states per particle, and for a period the
    // resampling draw after them.
    std::size_t stream_length(std::int32_t t) const {
        return chunks_.particles * static_cast<std::size_t>(k_.n_states) + (t > 0 ? 1 : 0);
    }
    double* stream_of(std::int32_t t) { return st_.stream[t % 2].data(); }

    // The period's diagnostics from the propagated cloud, batch by batch,
    // with the weights normalised as the resampler will: w(j) / s. On
    // several threads each takes a block of rows, the calling thread ess.
    void diagnose(const Diagnostics& d, std::int32_t t, double loglik_t, double s) {
        const double* const w = st_.weights.data();
        const double* const cloud = st_.cloud.data();
        const std::size_t N = chunks_.particles, nv = static_cast<std::size_t>(k_.n_vars);
        const std::size_t lanes = kernels_.lanes;
        const std::size_t threads = static_cast<std::size_t>(pool_.size());
        pool_.run([&](int thread) {
            const std::size_t th = static_cast<std::size_t>(thread);
            period_diagnostics(
                d, t, k_.n_periods, nv * th / threads, nv * (th + 1) / threads, thread == 0,
                loglik_t, [&](std::size_t j) { return w[j] / s; },
                [&](auto&& f) {
                    for (std::size_t b = 0; b < N; b += lanes) {
                        const std::size_t width = N - b < lanes ? N - b : lanes;
                        for (std::size_t l = 0; l < width; ++l)
                            f(b + l, cloud + b * nv + l, static_cast<std::ptrdiff_t>(width));
                    }
                });
        });
    }

    // Step t (0: the initial cloud) over all chunks, kernel(c, uniforms,
    // scratch) for each with the chunk's uniforms in lane order, after the
    // chunk's ancestors are found (periods after the first).
    //
    // On one thread the chunks run in order: each searches on from the
    // last and draws its uniforms from the generator straight into lane
    // order. On several, any thread takes any chunk: it finds its
    // ancestors alone as soon as the running sums reach them, and puts its
    // uniforms into lane order from the step's stream, drawn a step ahead.
    // The calling thread first forms the running sums, then draws the next
    // step's stream, then takes chunks.
    template <class Kernel>
    void step(std::int32_t t, Kernel&& kernel) {
        const std::size_t ns = static_cast<std::size_t>(k_.n_states);
        const bool resample = t > 1;
        if (!threaded_) {
            for (std::size_t c = 0; c < chunks_.count; ++c) {
                const std::size_t b = chunks_.begin(c), e = chunks_.end(c);
                if (resample) resampler_.search(b, e);
                source_.fill_lanes(st_.staged(0), e - b, ns, kernels_.lanes);
                kernel(c, st_.staged(0), st_.scratch(0));
            }
            return;
        }
        const double* const stream = stream_of(t);
        scheduler_.for_each(
            [&] {
                if (resample) resampler_.add_up_all(chunks_.size);
                if (t < k_.n_periods) source_.fill(stream_of(t + 1), stream_length(t + 1));
            },
            [&](std::size_t c, int thread) {
                const std::size_t b = chunks_.begin(c), e = chunks_.end(c);
                stream_to_lanes(stream + b * ns, st_.staged(thread), e - b, ns, kernels_.lanes);
                if (resample) resampler_.search_alone(b, e);
                kernel(c, st_.staged(thread), st_.scratch(thread));
            });
    }

    const Counts k_;
    const Model model_;
    const BatchKernels& kernels_;
    const Chunks chunks_;
    ThreadPool pool_;
    const bool threaded_;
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
