// Storage of one batched filter call, acquired before any loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "batched/chunks.hpp"
#include "batched/kernel_table.hpp"
#include "pflik/model.hpp"
#include "util/buffer.hpp"

namespace pflik::detail {

// The element counts of every array of BatchStorage for a call; the one
// list from which both the storage and its bound in bytes are made.
struct BatchSizes {
    BatchSizes(const Counts& counts, std::size_t lanes, const Chunks& chunks, int threads,
               bool hilbert = false);

    std::size_t cloud;            // doubles of each of the two clouds
    std::size_t particles;        // per-particle arrays
    std::size_t sorted;           // weights in the Hilbert order (0 without it)
    std::size_t series;           // per-series arrays
    std::size_t chunk_count;      // per-chunk maxima
    std::size_t threads;
    std::size_t scratch_stride;   // doubles of one thread's scratch
    std::size_t positions_stride; // positions of one thread's scratch
    std::size_t staged_stride;    // doubles of one thread's uniforms
};

struct BatchStorage {
    // Sizes every array for the counts, the kernels' lanes, the chunks and
    // the threads the pool really has. Throws pflik::Error
    // ("pflik:outOfMemory") when an array cannot be had.
    explicit BatchStorage(const BatchSizes& sizes);

    // Bytes the storage of these sizes acquires, alignment padding
    // included, or -1 when that does not fit in 64-bit arithmetic. (The
    // sizes themselves, products of 32-bit counts and small factors, fit
    // in a 64-bit size_t.)
    static std::int64_t bytes(const BatchSizes& sizes);

    // The scratch of thread t (0 = the calling thread).
    ThreadScratch scratch(int t);
    // The uniforms of the chunk thread t works on, in lane order.
    double* staged(int t) { return staged_values.data() + staged_stride * static_cast<std::size_t>(t); }

    // The cloud and the next one, n_vars x n_particles, in batches of the
    // kernels' lanes (steps/cloud_view.hpp); each period exchanges the two.
    Buffer<double> cloud;
    Buffer<double> next_cloud;
    // Per particle: log weights, weights and their running sums, ancestors.
    Buffer<double> log_weights;
    Buffer<double> weights;
    Buffer<double> cum_weights;
    Buffer<std::int32_t> ancestors;
    // The weights in the Hilbert order, for resampling along it.
    Buffer<double> sorted_weights;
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
};

}  // namespace pflik::detail
