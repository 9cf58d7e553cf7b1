// The driver of the batched filter. It keeps the frame of the plain one
// (plain/plain_filter.cpp) and its order of draws (draws.hpp). A step (the
// initial cloud, or a period's resampling, propagation and scoring) runs
// chunk by chunk (see step): each chunk's ancestors (resampler.hpp), its
// uniforms, then the kernels. The period's weights and their sum
// follow (weighing.cpp); resampling is done by the next period's
// propagation, which reads each particle from its ancestor. Only the sums over particles (the weights'
// sum, the running sums) and the stream's generation run on the calling
// thread alone, each in its fixed order.
#include "batched/batch_filter.hpp"

#include <cmath>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "batched/batch_storage.hpp"
#include "batched/chunks.hpp"
#include "batched/draws.hpp"
#include "batched/resampler.hpp"
#include "batched/thread_choice.hpp"
#include "batched/weighing.hpp"
#include "order/hilbert_order.hpp"
#include "parallel/chunk_scheduler.hpp"
#include "parallel/thread_pool.hpp"
#include "random/uniform_block.hpp"
#include "steps/diagnostics.hpp"
#include "steps/steps.hpp"
#include "steps/stop.hpp"
#include "util/checked_size.hpp"

namespace pflik::detail {
namespace {

Chunks chunks_of(const Counts& k, const BatchKernels& kernels) {
    return Chunks(static_cast<std::size_t>(k.n_particles), kernels.lanes * kChunkBatches);
}

// The state of one call: everything below is owned by it and released with
// it.
class BatchRun {
public:
    BatchRun(const Counts& k, const Model& model, const BatchKernels& kernels, int threads,
             const Choices& choices)
        : problem_{k, model, nullptr, nullptr, 0.0, nullptr, GuidedInLanes{}},
          kernels_(kernels),
          chunks_(chunks_of(k, kernels)),
          pool_(threads),
          scheduler_(pool_, chunks_.count),
          storage_(BatchSizes(k, kernels.lanes, chunks_, pool_.size(), choices.hilbert,
                              choices.guided)) {
        // The caller's uniforms; else the drawn-ahead stream on several
        // threads and the direct draws on one. The concurrent search on
        // several threads, the sequential one on one; along the Hilbert
        // curve both search the weights in its order.
        const std::size_t ns = static_cast<std::size_t>(k.n_states);
        if (choices.uniforms != nullptr) {
            draws_ = &supplied_.emplace(choices.uniforms, chunks_.particles, ns, kernels.lanes);
        } else {
            UniformBlock& source = source_.emplace(k.seed, kernels.regenerate);
            if (pool_.size() > 1)
                draws_ = &drawn_ahead_.emplace(source, chunks_.particles, ns, kernels.lanes, k.n_periods);
            else
                draws_ = &direct_.emplace(source, ns, kernels.lanes);
        }
        if (choices.hilbert) {
            hilbert_.emplace(chunks_.particles, static_cast<std::size_t>(k.n_vars),
                             static_cast<std::size_t>(pool_.size()));
        }
        double* const searched = choices.hilbert ? storage_.sorted_weights.data() : storage_.weights.data();
        if (pool_.size() > 1) {
            search_ = &concurrent_.emplace(k.n_particles, searched, storage_.cum_weights.data(),
                                           storage_.ancestors.data(), chunks_.size);
        } else {
            search_ = &sequential_.emplace(k.n_particles, searched, storage_.cum_weights.data(),
                                           storage_.ancestors.data());
        }
        const std::size_t no = static_cast<std::size_t>(k.n_obs);
        for (std::size_t i = 0; i < no; ++i) storage_.noise_diag[i] = model.obs_noise_scale[i + i * no];
        problem_.noise_diag = storage_.noise_diag.data();
        problem_.obs_centred = storage_.obs_centred.data();
        problem_.weight_const =
            -(log_noise_det(k.n_obs, storage_.noise_diag.data()) + gauss_constant(k.n_obs));
        problem_.obs_row = storage_.obs_row.data();
        // With no states every particle takes the bootstrap step.
        if (choices.guided && k.n_states > 0) {
            const GuidedTerms& t = terms_.emplace(k, model);
            GuidedInLanes& g = problem_.guided;
            g.Hs = t.Hs;
            g.B2 = t.B2;
            g.LB = t.LB;
            g.Q = t.Q;
            g.AB = t.AB;
            g.iterations = choices.iterations;
            g.defensive = choices.defensive;
            g.log_a = std::log(choices.defensive);
            g.log_1m_a = std::log1p(-choices.defensive);
            g.shock_gauss_const = gauss_constant(k.n_states);
        }
    }

    // The starting cloud from the first draws of the stream.
    void initial_cloud() {
        double* const to = storage_.cloud.data();
        step(0, [&](std::size_t c, double* uniforms, const ThreadScratch& scratch) {
            kernels_.initial_cloud(problem_, uniforms, to, chunks_.begin(c), chunks_.end(c),
                                   scratch);
        });
    }

    // Period t (1-based): resampling of the previous period's cloud (none
    // after the initial one), propagation and scoring, the period's
    // log-likelihood, its diagnostics, and the draw of its resampling.
    double period(std::int32_t t, const Diagnostics& d) {
        const Counts& k = problem_.counts;
        const Model& model = problem_.model;
        fill_obs_row(k, model, t, storage_.obs_row.data());
        for (std::size_t i = 0; i < static_cast<std::size_t>(k.n_obs); ++i)
            storage_.obs_centred[i] = storage_.obs_row[i] - model.obs_const[i];
        const double* const from = storage_.cloud.data();
        double* const to = storage_.next_cloud.data();
        const std::int32_t* const ancestors = t > 1 ? search_->ancestors() : nullptr;
        double* const lw = storage_.log_weights.data();
        step(t, [&](std::size_t c, double* uniforms, const ThreadScratch& scratch) {
            const std::size_t b = chunks_.begin(c), e = chunks_.end(c);
            (terms_ ? kernels_.guided_propagate_and_weigh : kernels_.propagate_and_weigh)(
                problem_, uniforms, from, ancestors, to, lw, b, e, scratch);
            storage_.chunk_max[c] = largest(lw, b, e);
        });
        std::swap(storage_.cloud, storage_.next_cloud);
        double m = 0.0;
        const double s = weigh(scheduler_, chunks_, storage_.chunk_max.data(), lw, storage_.weights.data(), &m);

        const double value = log_mean_weight(s, k.n_particles, m);
        if (wanted(d)) diagnose(d, t, value, s);
        // As in the plain driver, a period whose contribution is NaN (its
        // weights all NaN) is resampled in index order: every ancestor is
        // then particle 1.
        curve_ = hilbert_ && !std::isnan(value);
        if (curve_) order_cloud();
        else if (hilbert_) in_index_order();
        search_->start(draws_->resampling_draw(t), s);
        return value;
    }

    // The pool, whose admission a call that follows the load changes
    // between periods.
    ThreadPool& pool() { return pool_; }

private:
    // The Hilbert order of the propagated cloud, and its weights in that
    // order for the search: the keys chunk by chunk on every thread, the
    // moments, the sort and the gather on the calling thread. (Shared out
    // by rows the moments are slower on 4 or 8 threads than on one: each
    // thread reads every chunk, most of them written by the others.)
    void order_cloud() {
        const std::size_t nv = static_cast<std::size_t>(problem_.counts.n_vars);
        const CloudView cloud{storage_.cloud.data(), chunks_.particles, nv, kernels_.lanes};
        HilbertOrder& h = *hilbert_;
        h.moments(cloud, 0, nv);
        scheduler_.for_each([] {}, [&](std::size_t c, int thread) {
            h.keys(cloud, chunks_.begin(c), chunks_.end(c), static_cast<std::size_t>(thread));
        });
        h.sort();
        h.refine(cloud);
        const std::int32_t* const order = h.order();
        const double* const w = storage_.weights.data();
        double* const sorted = storage_.sorted_weights.data();
        for (std::size_t i = 0; i < chunks_.particles; ++i) sorted[i] = w[order[i]];
    }

    // The weights searched when the period is resampled in index order:
    // the period's own, in particle order.
    void in_index_order() {
        const double* const w = storage_.weights.data();
        double* const sorted = storage_.sorted_weights.data();
        for (std::size_t i = 0; i < chunks_.particles; ++i) sorted[i] = w[i];
    }

    // The period's diagnostics from the propagated cloud, with the weights
    // normalised as the resampler will: w(j) / s. On several threads each
    // takes a block of rows, the calling thread ess.
    void diagnose(const Diagnostics& d, std::int32_t t, double loglik_t, double s) {
        const std::size_t nv = static_cast<std::size_t>(problem_.counts.n_vars);
        PeriodCloud cloud;
        cloud.particles = CloudView{storage_.cloud.data(), chunks_.particles, nv, kernels_.lanes};
        cloud.weights = storage_.weights.data();
        cloud.weight_sum = s;
        cloud.loglik = loglik_t;
        const std::size_t threads = static_cast<std::size_t>(pool_.size());
        auto rows = [&](int thread) {
            const std::size_t th = static_cast<std::size_t>(thread);
            period_diagnostics(d, t, problem_.counts.n_periods, cloud, nv * th / threads,
                               nv * (th + 1) / threads, thread == 0);
        };
        pool_.run(std::ref(rows));
    }

    // Step t (0: the initial cloud) over all chunks: kernel(c, uniforms,
    // scratch) for each, after (in periods after the first) the chunk's
    // ancestors are found and its uniforms put in lane order, the uniforms
    // last so that the kernels find them in the cache. The calling thread
    // first prepares the search (on several threads: forms the running
    // sums) and worker 1 the draws (draws the next step's stream; the
    // calling thread after its sums when worker 1 is late), then each takes
    // chunks like every other thread.
    template <class Kernel>
    void step(std::int32_t t, Kernel&& kernel) {
        const bool resample = t > 1;
        scheduler_.for_each(
            [&] {
                if (resample) search_->prepare();
            },
            [&] { draws_->prepare(t); },
            [&](std::size_t c, int thread) {
                const std::size_t b = chunks_.begin(c), e = chunks_.end(c);
                if (resample) {
                    search_->find(b, e);
                    if (curve_) along_curve(b, e);
                }
                draws_->chunk(t, b, e, storage_.staged(thread));
                kernel(c, storage_.staged(thread), storage_.scratch(thread));
            });
    }

    // The ancestors of points [begin, end), found as positions along the
    // curve, as particles.
    void along_curve(std::size_t begin, std::size_t end) {
        const std::int32_t* const order = hilbert_->order();
        std::int32_t* const a = storage_.ancestors.data();
        for (std::size_t i = begin; i < end; ++i) a[i] = order[a[i]];
    }

    BatchProblem problem_;
    std::optional<GuidedTerms> terms_;  // with the guided proposal
    const BatchKernels& kernels_;
    const Chunks chunks_;
    ThreadPool pool_;
    ChunkScheduler scheduler_;
    BatchStorage storage_;
    std::optional<UniformBlock> source_;
    std::optional<SuppliedDraws> supplied_;
    std::optional<DirectDraws> direct_;
    std::optional<DrawnAhead> drawn_ahead_;
    std::optional<SequentialSearch> sequential_;
    std::optional<ConcurrentSearch> concurrent_;
    std::optional<HilbertOrder> hilbert_;
    bool curve_ = false;  // the last period is resampled along the curve
    Draws* draws_ = nullptr;
    Resampling* search_ = nullptr;
};

}  // namespace

int batch_threads(const Counts& k, const BatchKernels& kernels, int threads, int cores,
                  bool guided) {
    const std::size_t chunks = chunks_of(k, kernels).count;
    if (threads == 0) return automatic_threads(k, chunks, cores, guided ? kGuidedWorkScale : 1.0);
    const int wanted = threads > cores ? cores : threads;
    return static_cast<std::size_t>(wanted) < chunks ? wanted : static_cast<int>(chunks);
}

std::int64_t batch_storage_bytes(const Counts& k, const BatchKernels& kernels, int threads,
                                 const Choices& choices) {
    const Chunks chunks = chunks_of(k, kernels);
    const BatchSizes sizes(k, kernels.lanes, chunks, threads, choices.hilbert, choices.guided);
    std::int64_t total = BatchStorage::bytes(sizes);
    if (choices.guided && k.n_states > 0) total = checked_add(total, GuidedTerms::bytes(k));
    if (choices.hilbert) {
        total = checked_add(total, HilbertOrder::bytes(chunks.particles,
                                                       static_cast<std::size_t>(k.n_vars),
                                                       static_cast<std::size_t>(threads)));
    }
    if (threads > 1 && choices.uniforms == nullptr) {
        total = checked_add(total, DrawnAhead::bytes({chunks.particles,
                                                      static_cast<std::size_t>(k.n_states)}));
    }
    total = checked_add(total, ChunkScheduler::bytes(static_cast<std::int64_t>(chunks.count), threads));
    total = checked_add(total, ThreadPool::bytes(threads));
    return total;
}

void batch_filter(const Counts& k, const Model& model, double* loglik,
                  const BatchKernels& kernels, int threads, const Diagnostics& d,
                  const Choices& choices, const LoadFollowing& follow) {
    check_stop(choices.stop, 0, k.n_periods);
    BatchRun run(k, model, kernels, threads, choices);
    for (std::int32_t t = 0; t < k.n_periods; ++t) loglik[t] = 0.0;
    run.initial_cloud();
    const bool following = follow.machine != nullptr && run.pool().size() > 1;
    const auto every = std::chrono::nanoseconds(static_cast<std::int64_t>(kRecountNs));
    auto next_look = std::chrono::steady_clock::now() + every;
    // Between periods no job runs on the pool: a stop thrown here leaves
    // the workers waiting for one, and the pool joins them as `run` ends.
    for (std::int32_t t = 1; t <= k.n_periods; ++t) {
        check_stop(choices.stop, t, k.n_periods);
        loglik[t - 1] = run.period(t, d);
        if (following && std::chrono::steady_clock::now() >= next_look) {
            ThreadPool& pool = run.pool();
            const int admitted = pool.admitted();
            const int free = free_cores_of(*follow.machine, follow.cores, admitted);
            pool.admit(followed_threads(admitted, pool.size(), free));
            next_look = std::chrono::steady_clock::now() + every;
        }
    }
}

}  // namespace pflik::detail
