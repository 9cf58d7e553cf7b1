#include "batched/dispatch.hpp"

namespace pflik {
namespace detail {
namespace {

bool cpu_has(FilterOptions::Path path) {
#if PFLIK_X86_DISPATCH
    __builtin_cpu_init();
    if (path == FilterOptions::Path::avx2) return __builtin_cpu_supports("avx2");
    if (path == FilterOptions::Path::avx512) return __builtin_cpu_supports("avx512f");
#endif
    return path == FilterOptions::Path::baseline;
}

}  // namespace

const BatchKernels* batch_kernels(FilterOptions::Path path) {
    path = resolve_path(path);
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

}  // namespace detail

FilterOptions::Path resolve_path(FilterOptions::Path path) {
    if (path != FilterOptions::Path::automatic) return path;
    if (detail::cpu_has(FilterOptions::Path::avx512)) return FilterOptions::Path::avx512;
    if (detail::cpu_has(FilterOptions::Path::avx2)) return FilterOptions::Path::avx2;
    return FilterOptions::Path::baseline;
}

bool path_available(FilterOptions::Path path) {
    return path == FilterOptions::Path::automatic || path == FilterOptions::Path::plain ||
           detail::batch_kernels(path) != nullptr;
}

}  // namespace pflik
