// The batched kernels compiled for AVX-512F, used only when the CPU reports
// it. Every header is included before the target switch, so no inline
// function of the standard library is compiled with these instructions.
// Contraction into fused multiply-add stays off (-ffp-contract=off) and
// the kernels contain no FMA intrinsics.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "batched/kernel_table.hpp"
#include "pflik/random.hpp"
#include "random/mt_block.hpp"

#if PFLIK_X86_DISPATCH

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

#define PFLIK_BATCH_AVX512 1
#define PFLIK_BATCH_NS avx512
#define PFLIK_BATCH_LANES 8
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
