// The batched kernels compiled for AVX-512F, used only when the CPU reports
// it. Every header but the lane primitives (util/isa/avx512.hpp) is included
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
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace pflik::detail::avx512 {
#include "util/isa/avx512.hpp"
}

#define PFLIK_BATCH_NS avx512
#include "batched/kernels/kernels.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace pflik::detail {
const BatchKernels batch_kernels_avx512 = avx512::kernels;
}

#endif
