// The choice of kernels: which instruction sets this build and CPU run.
#pragma once

#include "batched/kernel_table.hpp"
#include "pflik/filter.hpp"

namespace pflik::detail {

// The kernel table of a batched path, or nullptr when this build or CPU
// cannot run it (automatic resolves first; plain has none).
const BatchKernels* batch_kernels(FilterOptions::Path path);

}  // namespace pflik::detail
