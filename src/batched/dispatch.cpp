/*
 * Matches the paths compiled into this build against what the CPU reports, and hands out the
 * kernel table of a path only when both allow it.
 */
#include "batched/dispatch.hpp"

namespace pflik::detail {
namespace {

bool cpu_has(FilterOptions::Path path) {
#if PFLIK_X86_DISPATCH
    __builtin_cpu_init();
    if (path == FilterOptions::Path::avx2) return __builtin_cpu_supports("avx2");
    if (path == FilterOptions::Path::avx512) return __builtin_cpu_supports("avx512f");
#endif
    // Without the x86 kernels, avx2 and avx512 end here as false; automatic and plain do in every
    // build.
    return path == FilterOptions::Path::baseline;
}

}  // namespace

FilterOptions::Path widest_batched_path() {
    // Widest first: the first supported path wins.
    if (cpu_has(FilterOptions::Path::avx512)) return FilterOptions::Path::avx512;
    if (cpu_has(FilterOptions::Path::avx2)) return FilterOptions::Path::avx2;
    return FilterOptions::Path::baseline;
}

const BatchKernels* batch_kernels(FilterOptions::Path path) {
    // Must precede the cpu_has test, which would refuse automatic itself.
    if (path == FilterOptions::Path::automatic) path = widest_batched_path();
    if (!cpu_has(path)) return nullptr;
    switch (path) {
#if PFLIK_X86_DISPATCH
        case FilterOptions::Path::avx512: return &batch_kernels_avx512;
        case FilterOptions::Path::avx2: return &batch_kernels_avx2;
#endif
        case FilterOptions::Path::baseline: return &batch_kernels_baseline;
        default: return nullptr;
    }
}

}  // namespace pflik::detail
