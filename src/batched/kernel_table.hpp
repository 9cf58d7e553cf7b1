// The batched kernels' interface: the per-particle work of the initial
// cloud and of a period, done for W particles at once with one particle per
// vector lane, and the block generator of the uniform stream. Each lane
// performs exactly the operations of the plain steps (src/plain/) in the
// same order, so every lane's result is bit-identical to the plain one;
// only independent particles share a vector instruction.
//
// The same kernel source (kernels/kernels.hpp) is compiled once per
// instruction set into a namespace of its own (kernels/kernels_*.cpp); the
// dispatch (dispatch.cpp) picks one table at run time, and everything a
// filter call runs, the stream included, comes from that one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pflik/model.hpp"
#include "random/uniform_block.hpp"

// The AVX2 and AVX-512 kernels need GCC or Clang target attributes on
// x86-64. On 64-bit Windows GCC does not keep 32- and 64-byte stack slots
// aligned, so only the baseline kernels are built there (and with MSVC).
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#define PFLIK_X86_DISPATCH 1
#else
#define PFLIK_X86_DISPATCH 0
#endif

namespace pflik::detail {

// Batches per chunk: the driver draws and hands out particles a chunk at a
// time, and the kernels convert a chunk's uniforms in one pass.
constexpr std::size_t kChunkBatches = 16;

// What the kernels read: counts, model arrays and the per-call and
// per-period constants of the log weights.
struct BatchProblem {
    std::int32_t n_states = 0;
    std::int32_t n_quad = 0;
    std::int32_t n_vars = 0;
    std::int32_t n_obs = 0;
    std::int32_t n_particles = 0;
    const double* trans_const = nullptr;
    const double* trans_matrix = nullptr;
    const double* shock_loading = nullptr;
    const double* obs_loading = nullptr;
    const double* quad_const = nullptr;
    const double* quad_linear = nullptr;
    const double* quad_hessian = nullptr;
    const double* init_mean = nullptr;
    const double* init_chol = nullptr;
    const double* noise_diag = nullptr;
    // obs_row(i) - obs_const(i), the first difference of every residual,
    // for the current period (n_obs values).
    const double* obs_centred = nullptr;
    // -(log_det + gauss_const), the start of every log weight.
    double weight_const = 0.0;
};

// The counts and model arrays of a problem; noise_diag, obs_centred and
// weight_const are the caller's to set.
inline BatchProblem batch_problem(const Counts& k, const Model& model) {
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

// The scratch of one thread: `values` 64-byte aligned, scratch_doubles of
// them, and `positions`, scratch_positions of them.
struct ThreadScratch {
    double* values = nullptr;
    std::uint32_t* positions = nullptr;
};

struct BatchKernels {
    // Lanes per batch.
    std::size_t lanes;

    // The stream's block generator compiled for this instruction set.
    UniformBlock::Regenerate regenerate;

    // out(i) = normal_quantile(p(i)), i < n, by the kernels' own
    // conversion of the deviates.
    void (*quantiles)(const double* p, double* out, std::size_t n);

    // The cloud of N = n_particles particles is kept batch by batch (see
    // kernels/cloud_layout.hpp): the batch of particles [b, b + w), b a
    // multiple of lanes and w = min(lanes, N - b), fills the n_vars * w
    // doubles from b * n_vars on, row after row, each row holding the
    // batch's w particles in order. begin is a multiple of lanes, and end is
    // one or N; [begin, end) holds at most kChunkBatches batches.

    // Particles [begin, end) of the initial cloud: particle j takes its
    // n_states uniforms from `uniforms`, laid out as UniformBlock::fill_lanes
    // leaves them for the end - begin particles (batch by batch, row after
    // row), and is written to the cloud `to`. The uniforms are turned into
    // the normal deviates in place first, in the caller's scratch.
    void (*initial_cloud)(const BatchProblem& problem, double* uniforms, double* to,
                          std::size_t begin, std::size_t end, const ThreadScratch& scratch);

    // Particles [begin, end) of one period: particle j starts from particle
    // a(j) of the cloud `from`, a(j) = ancestors[j] or j when ancestors is
    // null, is propagated with its uniforms laid out as above, written to
    // the cloud `to` as particle j, and scored into log_weights[j].
    void (*propagate_and_weigh)(const BatchProblem& problem, double* uniforms,
                                const double* from, const std::int32_t* ancestors, double* to,
                                double* log_weights, std::size_t begin, std::size_t end,
                                const ThreadScratch& scratch);
};

// The deviates outside the central region that one chunk may hold, plus
// one row of room: the kernels store them W at a time.
inline std::size_t spill_rows(const BatchProblem& p) {
    return kChunkBatches * static_cast<std::size_t>(p.n_states) + 1;
}

// Doubles of one thread's scratch: per lane, the old states, the deviates,
// the map input, the map output and the loading term of a batch, then the
// deviates of a chunk outside the central region.
inline std::size_t scratch_doubles(const BatchProblem& p, std::size_t lanes) {
    const std::size_t vectors = 2 * static_cast<std::size_t>(p.n_states) +
                                static_cast<std::size_t>(p.n_vars) +
                                static_cast<std::size_t>(p.n_quad) +
                                static_cast<std::size_t>(p.n_obs) + spill_rows(p);
    return vectors * lanes;
}

// Positions of one thread's scratch: where each of those deviates belongs.
inline std::size_t scratch_positions(const BatchProblem& p, std::size_t lanes) {
    return spill_rows(p) * lanes;
}

extern const BatchKernels batch_kernels_baseline;
#if PFLIK_X86_DISPATCH
extern const BatchKernels batch_kernels_avx2;
extern const BatchKernels batch_kernels_avx512;
#endif

}  // namespace pflik::detail
