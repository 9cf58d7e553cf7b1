// The batched kernels for any x86-64 CPU (SSE2) and for every other
// platform and compiler: the instruction set of the build itself, 2 lanes
// (util/isa/baseline.hpp).
#include "util/isa/system.hpp"

#include "batched/kernel_table.hpp"
#include "pflik/random.hpp"
#include "random/mt_block.hpp"

namespace pflik::detail::baseline {
#include "util/isa/baseline.hpp"
}

#define PFLIK_BATCH_NS baseline
#include "batched/kernels/kernels.hpp"

namespace pflik::detail {
const BatchKernels batch_kernels_baseline = baseline::kernels;
}
