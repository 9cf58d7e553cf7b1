// The body of kernels_portable2/4/8.cpp: the kernel source of
// kernels_baseline.cpp compiled with the portable lanes (util/isa/
// portable.hpp: plain arrays, no GNU vectors, no intrinsics) for
// PFLIK_ISA_WIDTH lanes in the namespace PFLIK_BATCH_NS, and its table as
// pflik::test::PFLIK_PORTABLE_TABLE. The rows of the cloud are gathered by
// permutations where they can be, as with AVX-512, so that this source,
// which no machine here runs otherwise, runs against the plain path. Each
// of those files is a translation unit of its own, as each kernels_*.cpp of
// the library is.
#include "util/isa/system.hpp"

#include "batched/kernel_table.hpp"
#include "batched/portable_kernels.hpp"
#include "pflik/random.hpp"
#include "random/mt_block.hpp"

#define PFLIK_PORTABLE_PERMUTE_GATHER 1
namespace pflik::detail::PFLIK_BATCH_NS {
#include "util/isa/portable.hpp"
}
#include "batched/kernels/kernels.hpp"

namespace pflik::test {
const detail::BatchKernels PFLIK_PORTABLE_TABLE = detail::PFLIK_BATCH_NS::kernels;
}  // namespace pflik::test
