// The weights of a period on the batched path, as period_loglik
// (steps/weights.cpp) forms them: the shift m, the largest log weight, is
// the first largest over the particles in increasing j (NaN never becomes
// m; m stays -Inf when no value exceeds it); the shifted log weights
// l(j) - m and their exponentials w(j) are per particle and shared among
// the threads; their sum s is formed from 0.0 in increasing j.
#pragma once

#include <cstddef>

#include "batched/chunks.hpp"
#include "parallel/chunk_scheduler.hpp"

namespace pflik::detail {

// The largest of values[begin, end) as above; -Inf for an empty range.
double largest(const double* values, std::size_t begin, std::size_t end);

// With m the largest of the chunk maxima (in chunk order, which gives the
// first largest over all particles): log_weights(j) becomes l(j) - m and
// weights(j) = exp(l(j) - m) for every particle; returns s = sum_j w(j).
// *shift receives m.
double weigh(ChunkScheduler& scheduler, const Chunks& chunks, const double* chunk_max,
             double* log_weights, double* weights, double* shift);

}  // namespace pflik::detail
