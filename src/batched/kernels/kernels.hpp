// The batched kernels, written once and compiled once per instruction set:
// the including file (kernels_*.cpp) defines PFLIK_BATCH_NS (the
// namespace) and PFLIK_BATCH_LANES (W), and has included <cmath>,
// <cstddef>, <cstdint>, "pflik/random.hpp", "batched/kernel_table.hpp" and
// "random/mt_block.hpp" (and, for the x86 vector sets, <immintrin.h>)
// before it switched the target.
//
// A batch is W consecutive particles, lane l holding particle b + l, b a
// multiple of W. A batch that runs past the end of the range fills its
// spare lanes with copies of its last particle; they are computed and never
// stored. The scratch holds the batch in structure-of-arrays form, one
// Lanes vector per row of a particle, so the sums run over rows with every
// lane doing the scalar sequence of the plain steps: each sum starts from
// 0.0 and adds its terms one at a time in increasing index, every product
// rounded.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
// Vectors wider than the baseline registers change the calling convention
// of non-inlined functions; all of them stay within the including file.
// GCC reports this at the end of the file, so the note stays off for all
// of it.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "random/ppnd16.hpp"

namespace pflik::detail::PFLIK_BATCH_NS {

#include "batched/kernels/lanes.hpp"

namespace {

#include "batched/kernels/quantile_lanes.hpp"
#include "batched/kernels/cloud_layout.hpp"
#include "batched/kernels/map_lanes.hpp"

// Scratch of one batch, carved from the thread's scratch.
struct BatchScratch {
    Lanes* x_old;  // n_states: the states the period starts from
    Lanes* e;      // n_states: normal deviates
    Lanes* z;      // n_vars: the map input, then the particle after the step
    Lanes* c;      // n_quad: the map output
    Lanes* load;   // n_obs: the loading term
    double* spill;         // spill_rows rows of W: the deviates outside the centre
    std::uint32_t* where;  // as many: their positions
};

inline BatchScratch carve(const BatchProblem& pr, const ThreadScratch& scratch) {
    Lanes* next = reinterpret_cast<Lanes*>(scratch.values);
    BatchScratch s;
    s.x_old = next;
    next += pr.counts.n_states;
    s.e = next;
    next += pr.counts.n_states;
    s.z = next;
    next += pr.counts.n_vars;
    s.c = next;
    next += pr.counts.n_quad;
    s.load = next;
    next += pr.counts.n_obs;
    s.spill = reinterpret_cast<double*>(next);
    s.where = scratch.positions;
    return s;
}

// The deviates of a chunk: the uniforms of particles [begin, end), laid
// out as UniformBlock::fill_lanes leaves them, become their normal
// quantiles in place, all whole batches' rows in one pass (so the values
// outside the central region fill whole vectors); a last, partial batch
// keeps its uniforms and is converted by batch_deviates.
inline void chunk_deviates(std::size_t ns, double* uniforms, std::size_t begin, std::size_t end,
                           const BatchScratch& s) {
    const std::size_t whole = (end - begin) / kLanes;
    quantile_rows(uniforms, whole * ns, s.spill, s.where);
}

// e(c) = deviate c of the lane's particle, c < n_states, for the batch
// whose values start at `values`: rows of `valid` values, one per particle,
// already converted by chunk_deviates when the batch is whole, uniforms to
// convert here otherwise (spare lanes repeat the last valid particle).
inline void batch_deviates(std::size_t ns, const double* values, std::size_t valid,
                           const BatchScratch& s) {
    Lanes* const e = s.e;
    if (valid == kLanes) {
        for (std::size_t c = 0; c < ns; ++c) e[c] = load(values + c * kLanes);
        return;
    }
    for (std::size_t c = 0; c < ns; ++c)
        for (std::size_t l = 0; l < kLanes; ++l)
            e[c][l] = values[c * valid + (l < valid ? l : valid - 1)];
    quantile_rows(reinterpret_cast<double*>(e), ns, s.spill, s.where);
}

// Rows 0..n_vars-1 of the batch at b (`valid` particles) as the period
// starts: the quadratic block into z, the states into x_old, lane l from
// its ancestor's column of the cloud `from` (ancestors null: from particle
// b + l itself; spare lanes repeat the last valid particle).
inline void load_batch(const double* from, const std::int32_t* ancestors, std::size_t nq,
                       std::size_t nv, std::size_t N, std::size_t b, std::size_t valid,
                       const BatchScratch& s) {
    auto row = [&](std::size_t r) -> Lanes& { return r < nq ? s.z[r] : s.x_old[r - nq]; };
    if (ancestors == nullptr && valid == kLanes) {
        const double* const block = from + b * nv;
        for (std::size_t r = 0; r < nv; ++r) row(r) = load(block + r * kLanes);
        return;
    }
    std::size_t a[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
        const std::size_t j = b + (l < valid ? l : valid - 1);
        a[l] = ancestors ? static_cast<std::size_t>(ancestors[j]) : j;
    }
    load_rows(from, nv, N, a, row);
}

// The new states of every lane: state(i) = (trans_const(i) + T(i)) + S(i),
// T = trans_matrix x_old, S = shock_loading e, into z's state rows. T reads
// the old states from x_old, so writing row i leaves the later rows' T as
// in the plain step.
inline void transition(const BatchProblem& pr, const BatchScratch& s) {
    const std::size_t ns = static_cast<std::size_t>(pr.counts.n_states);
    const std::size_t nq = static_cast<std::size_t>(pr.counts.n_quad);
    for (std::size_t i = 0; i < ns; ++i) {
        Lanes T = splat(0.0);
        for (std::size_t c = 0; c < ns; ++c) T = T + splat(pr.model.trans_matrix[i + c * ns]) * s.x_old[c];
        Lanes S = splat(0.0);
        for (std::size_t c = 0; c < ns; ++c) S = S + splat(pr.model.shock_loading[i + c * ns]) * s.e[c];
        s.z[nq + i] = (splat(pr.model.trans_const[i]) + T) + S;
    }
}

// The log weight of every lane, x the particle after the step (c, then the
// states of z):
//   -(log_det + gauss_const) - 0.5 sum_i (res(i) / noise(i))^2,
//   res(i) = (obs_row(i) - obs_const(i)) - sum_k obs_loading(i, k) x(k).
inline Lanes log_weight(const BatchProblem& pr, const BatchScratch& s) {
    const std::size_t nq = static_cast<std::size_t>(pr.counts.n_quad);
    const std::size_t nv = static_cast<std::size_t>(pr.counts.n_vars);
    const std::size_t no = static_cast<std::size_t>(pr.counts.n_obs);
    loading_term(pr.model.obs_loading, nq, nv, no, s.c, s.z, s.load);
    Lanes Q = splat(0.0);
    for (std::size_t i = 0; i < no; ++i) {
        const Lanes r = (splat(pr.obs_centred[i]) - s.load[i]) / splat(pr.noise_diag[i]);
        Q = Q + r * r;
    }
    return splat(pr.weight_const) - Q * splat(0.5);
}

void quantiles(const double* p, double* out, std::size_t n) {
    // Rows of W values, as the deviates of a batch with four states.
    constexpr std::size_t kRows = 4;
    Lanes v[kRows];
    double spill[(kRows + 1) * kLanes];
    std::uint32_t where[(kRows + 1) * kLanes];
    double* const flat = reinterpret_cast<double*>(v);
    for (std::size_t b = 0; b < n; b += kRows * kLanes) {
        const std::size_t valid = n - b < kRows * kLanes ? n - b : kRows * kLanes;
        for (std::size_t i = 0; i < kRows * kLanes; ++i) flat[i] = i < valid ? p[b + i] : 0.5;
        quantile_rows(flat, kRows, spill, where);
        for (std::size_t i = 0; i < valid; ++i) out[b + i] = flat[i];
    }
}

// Initial cloud: state = init_mean(i) + sum_c init_chol(i, c) eps(c), then
// the quadratic block is the map of (0, ..., 0, state).
void initial_cloud(const BatchProblem& pr, double* uniforms, double* to, std::size_t begin,
                   std::size_t end, const ThreadScratch& scratch) {
    const std::size_t ns = static_cast<std::size_t>(pr.counts.n_states);
    const std::size_t nq = static_cast<std::size_t>(pr.counts.n_quad);
    const std::size_t nv = static_cast<std::size_t>(pr.counts.n_vars);
    const BatchScratch s = carve(pr, scratch);
    chunk_deviates(ns, uniforms, begin, end, s);
    for (std::size_t b = begin; b < end; b += kLanes) {
        const std::size_t valid = end - b < kLanes ? end - b : kLanes;
        batch_deviates(ns, uniforms + (b - begin) * ns, valid, s);
        matrix_times(ns, pr.model.init_chol, s.e, s.x_old);
        for (std::size_t k = 0; k < nq; ++k) s.z[k] = splat(0.0);
        for (std::size_t i = 0; i < ns; ++i) s.z[nq + i] = splat(pr.model.init_mean[i]) + s.x_old[i];
        quad_map_lanes(pr, s.z, s.c);
        store_particles(nq, nv, s.c, s.z, to, b, valid);
    }
}

// One period for particles [begin, end), each starting from its
// ancestor's column of `from` (the resampling of the previous period): the
// transition, the quadratic map of (old block, new state), the store and
// the log weight. The lines of the batch four ahead are asked for early.
void propagate_and_weigh(const BatchProblem& pr, double* uniforms, const double* from,
                         const std::int32_t* ancestors, double* to, double* log_weights,
                         std::size_t begin, std::size_t end, const ThreadScratch& scratch) {
    const std::size_t ns = static_cast<std::size_t>(pr.counts.n_states);
    const std::size_t nq = static_cast<std::size_t>(pr.counts.n_quad);
    const std::size_t nv = static_cast<std::size_t>(pr.counts.n_vars);
    const std::size_t N = static_cast<std::size_t>(pr.counts.n_particles);
    const BatchScratch s = carve(pr, scratch);
    chunk_deviates(ns, uniforms, begin, end, s);
    for (std::size_t b = begin; b < end; b += kLanes) {
        const std::size_t valid = end - b < kLanes ? end - b : kLanes;
        if (ancestors != nullptr) prefetch_ancestors(from, nv, N, ancestors, b + 4 * kLanes, end);
        prefetch_for_writing(to, nv, b + 4 * kLanes, end);
        load_batch(from, ancestors, nq, nv, N, b, valid, s);
        batch_deviates(ns, uniforms + (b - begin) * ns, valid, s);
        transition(pr, s);
        quad_map_lanes(pr, s.z, s.c);
        const Lanes w = log_weight(pr, s);
        store_particles(nq, nv, s.c, s.z, to, b, valid);
        if (valid == kLanes) {
            store(log_weights + b, w);
        } else {
            for (std::size_t l = 0; l < valid; ++l) log_weights[b + l] = w[l];
        }
    }
}

void regenerate(std::uint64_t* x, double* block) { mt_block::regenerate(x, block); }

}  // namespace

constexpr BatchKernels kernels = {kLanes, regenerate, quantiles, initial_cloud,
                                  propagate_and_weigh};

}  // namespace pflik::detail::PFLIK_BATCH_NS
