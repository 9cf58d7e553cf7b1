// The kernel source of kernels_baseline.cpp, compiled with the portable
// lanes (plain arrays, no GNU vectors, no intrinsics) for 2, 4 and 8 lanes,
// each in a namespace of its own. The kernel headers have no include guard
// and are included once per namespace, as each kernels_*.cpp of the
// library includes them once.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "batched/kernel_table.hpp"
#include "pflik/random.hpp"
#include "random/mt_block.hpp"
#include "batched/portable_kernels.hpp"

#define PFLIK_PORTABLE_LANES 1

#define PFLIK_BATCH_NS portable2
#define PFLIK_BATCH_LANES 2
#include "batched/kernels/kernels.hpp"
#undef PFLIK_BATCH_NS
#undef PFLIK_BATCH_LANES

#define PFLIK_BATCH_NS portable4
#define PFLIK_BATCH_LANES 4
#include "batched/kernels/kernels.hpp"
#undef PFLIK_BATCH_NS
#undef PFLIK_BATCH_LANES

#define PFLIK_BATCH_NS portable8
#define PFLIK_BATCH_LANES 8
#include "batched/kernels/kernels.hpp"
#undef PFLIK_BATCH_NS
#undef PFLIK_BATCH_LANES

namespace pflik::test {
const detail::BatchKernels portable2_kernels = detail::portable2::kernels;
const detail::BatchKernels portable4_kernels = detail::portable4::kernels;
const detail::BatchKernels portable8_kernels = detail::portable8::kernels;
}  // namespace pflik::test
