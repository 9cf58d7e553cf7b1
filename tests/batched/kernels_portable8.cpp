// The kernel source of kernels_baseline.cpp compiled with the portable
// lanes (plain arrays, no GNU vectors, no intrinsics) for 8 lanes, in a
// translation unit of its own, as each kernels_*.cpp of the library is.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "batched/kernel_table.hpp"
#include "batched/portable_kernels.hpp"
#include "pflik/random.hpp"
#include "random/mt_block.hpp"

#define PFLIK_PORTABLE_LANES 1
#define PFLIK_BATCH_NS portable8
#define PFLIK_BATCH_LANES 8
#include "batched/kernels/kernels.hpp"

namespace pflik::test {
const detail::BatchKernels portable8_kernels = detail::portable8::kernels;
}  // namespace pflik::test
