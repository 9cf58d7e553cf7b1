// Global allocation functions that count the bytes asked for
// (counting_allocator.hpp) and take them from malloc.
#include "common/counting_allocator.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> taken{0};

void* take(std::size_t n, std::size_t alignment) {
    if (counting.load(std::memory_order_relaxed))
        taken.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    if (n == 0) n = 1;
    void* p = nullptr;
    if (alignment == 0) {
        p = std::malloc(n);
    } else {
#if defined(_WIN32)
        p = _aligned_malloc(n, alignment);
#else
        // aligned_alloc wants a multiple of the alignment.
        p = std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
#endif
    }
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Releases what take() gave with an alignment above malloc's.
void give_aligned(void* p) {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

}  // namespace

// Every replaceable form, so that none falls back to another library's
// (a sanitizer runtime defines them all).
void* operator new(std::size_t n) { return take(n, 0); }
void* operator new[](std::size_t n) { return take(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return take(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return take(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try { return take(n, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try { return take(n, 0); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return take(n, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return take(n, static_cast<std::size_t>(a)); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { give_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give_aligned(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { give_aligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { give_aligned(p); }

namespace pflik::test {

void start_counting() {
    taken.store(0);
    counting.store(true);
}

std::int64_t stop_counting() {
    counting.store(false);
    return taken.load();
}

}  // namespace pflik::test
