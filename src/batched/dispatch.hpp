// The choice of kernels: which instruction sets this build and CPU run.
#pragma once

#include "batched/kernel_table.hpp"
#include "pflik/filter.hpp"

namespace pflik::detail {

// The widest batched path this build and CPU run: avx512, avx2 or
// baseline.
FilterOptions::Path widest_batched_path();

// The kernel table of a batched path, or nullptr when this build or CPU
// cannot run it (automatic stands for widest_batched_path(); plain has
// none).
const BatchKernels* batch_kernels(FilterOptions::Path path);

}  // namespace pflik::detail
