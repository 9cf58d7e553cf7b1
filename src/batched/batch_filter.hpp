// The batched filter: the plain filter's frame and order of draws, with the
// per-particle work done by one table of kernels, a batch of particles per
// vector, shared among threads.
#pragma once

#include "batched/kernel_table.hpp"
#include "pflik/filter.hpp"
#include "pflik/model.hpp"

namespace pflik::detail {

// The filter of pflik::particle_filter on these kernels and up to `threads`
// threads (values below 1 count as 1; never more than there are batches),
// bit-identical to plain_filter for every table and thread count, the
// diagnostics that d asks for included.
void batch_filter(const Counts& counts, const Model& model, double* loglik,
                  const BatchKernels& kernels, int threads,
                  const Diagnostics& d = Diagnostics());

}  // namespace pflik::detail
