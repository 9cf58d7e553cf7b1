// The body of kernels_portable2/4/8.cpp: the kernel source of
// kernels_baseline.cpp compiled with the portable lanes (plain arrays, no
// GNU vectors, no intrinsics) for PFLIK_BATCH_LANES lanes in the namespace
// PFLIK_BATCH_NS, and its table as pflik::test::PFLIK_PORTABLE_TABLE. Each
// of those files is a translation unit of its own, as each kernels_*.cpp of
// the library is.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "batched/kernel_table.hpp"
#include "batched/portable_kernels.hpp"
#include "pflik/random.hpp"
#include "random/mt_block.hpp"

#define PFLIK_PORTABLE_LANES 1
#include "batched/kernels/kernels.hpp"

namespace pflik::test {
const detail::BatchKernels PFLIK_PORTABLE_TABLE = detail::PFLIK_BATCH_NS::kernels;
}  // namespace pflik::test
