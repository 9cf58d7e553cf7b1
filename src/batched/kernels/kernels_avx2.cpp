// The batched kernels compiled for AVX2, used only when the CPU reports
// it. Every header but the lane primitives (util/isa/avx2.hpp) is included
// before the target switch, so no inline function of the standard
// library is compiled with these instructions.
// Contraction into fused multiply-add stays off (-ffp-contract=off) and
// the kernels contain no FMA intrinsics.
#include "util/isa/system.hpp"

#include "batched/kernel_table.hpp"
#include "pflik/random.hpp"
#include "random/mt_block.hpp"

#if PFLIK_X86_DISPATCH

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
// The inner loops of the sums start on a 64-byte boundary, so that their
// speed does not depend on where the rest of the code puts them.
#pragma GCC optimize("align-loops=64")
#endif

namespace pflik::detail::avx2 {
#include "util/isa/avx2.hpp"
}

#define PFLIK_BATCH_NS avx2
#include "batched/kernels/kernels.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace pflik::detail {
const BatchKernels batch_kernels_avx2 = avx2::kernels;
}

#endif
