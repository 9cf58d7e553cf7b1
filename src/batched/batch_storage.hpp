// Storage of one batched filter call, acquired before any loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "batched/chunks.hpp"
#include "batched/kernel_table.hpp"
#include "pflik/model.hpp"
#include "support/buffer.hpp"

namespace pflik::detail {

struct BatchStorage {
    // Sizes every array for the counts, the kernels' lanes, the chunks and
    // the threads the pool really has. Throws pflik::Error
    // ("pflik:outOfMemory") when an array cannot be had.
    BatchStorage(const Counts& counts, const BatchProblem& problem, std::size_t lanes,
                 const Chunks& chunks, int threads);

    // The scratch of thread t (0 = the calling thread).
    ThreadScratch scratch(int t);
    // The uniforms of the chunk thread t works on, in lane order.
    double* staged(int t) { return staged_values.data() + staged_stride * static_cast<std::size_t>(t); }

    // The cloud and the next one, n_vars x n_particles, batch-major (see
    // kernels/cloud_layout.hpp); each period exchanges the two.
    Buffer<double> cloud;
    Buffer<double> next_cloud;
    // Per particle: log weights, weights and their running sums, ancestors.
    Buffer<double> log_weights;
    Buffer<double> weights;
    Buffer<double> cum_weights;
    Buffer<std::int32_t> ancestors;
    // Per series: the noise's standard deviations, the period's
    // observations and their differences from obs_const.
    Buffer<double> noise_diag;
    Buffer<double> obs_row;
    Buffer<double> obs_centred;
    // Per chunk: its largest log weight.
    Buffer<double> chunk_max;
    // Per thread: the kernels' scratch.
    std::size_t scratch_stride;
    std::size_t positions_stride;
    Buffer<double> scratch_values;
    Buffer<std::uint32_t> scratch_positions;
    // Per thread: the uniforms of one chunk, kept in the cache.
    std::size_t staged_stride;
    Buffer<double> staged_values;
    // On several threads: the stream of the current step and of the next,
    // drawn ahead (n_states per particle, then the resampling draw).
    Buffer<double> stream[2];
};

}  // namespace pflik::detail
