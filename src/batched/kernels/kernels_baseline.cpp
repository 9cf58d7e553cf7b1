// The batched kernels for any x86-64 CPU (SSE2) and for every other
// platform and compiler: the instruction set of the build itself.
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "batched/kernel_table.hpp"
#include "pflik/random.hpp"
#include "random/mt_block.hpp"

#define PFLIK_BATCH_NS baseline
#define PFLIK_BATCH_LANES 2
#include "batched/kernels/kernels.hpp"

namespace pflik::detail {
const BatchKernels batch_kernels_baseline = baseline::kernels;
}
