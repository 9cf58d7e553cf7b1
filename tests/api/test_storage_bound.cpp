// The storage bound of a call against what the call really acquires: this
// executable replaces the global allocation functions with counting ones,
// so every byte a filter call takes from the heap (its arrays, the chunk
// scheduler's flags, the pool's threads) is seen, on every thread. The
// bound must cover it on every path and thread count, and stay close to
// it, so that a call refused as too large would really have been.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#endif

#include "pflik/call.hpp"
#include "util/machine.hpp"
#include "common/model_builder.hpp"
#include "pflik/filter.hpp"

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

namespace {

using Path = pflik::FilterOptions::Path;

struct Shape {
    std::int32_t particles, states, quad, obs, periods;
};

TEST(StorageBound, CoversWhatACallAcquiresAndStaysCloseToIt) {
    const Shape shapes[] = {{1, 1, 0, 1, 2}, {100, 2, 1, 2, 3}, {5000, 6, 10, 4, 3},
                            {777, 3, 0, 1, 2}, {0, 2, 1, 1, 0}};
    std::mt19937_64 rng(21);
    for (const Shape& s : shapes) {
        const pflik::test::OwnedModel m =
            pflik::test::random_model(rng, s.particles, s.states, s.quad, s.obs, s.periods);
        std::vector<double> loglik(static_cast<std::size_t>(s.periods) + 1);
        std::vector<double> uniforms(static_cast<std::size_t>(pflik::stream_length(m.counts)));
        pflik::fill_stream(m.counts, uniforms.data());
        for (int choice = 0; choice < 4; ++choice)
        for (Path path : {Path::plain, Path::baseline, Path::automatic}) {
            for (int threads : {1, 2, 4, 8}) {
                pflik::FilterOptions options;
                options.path = path;
                options.threads = threads;
                // Seeded or supplied uniforms, in index or Hilbert order.
                if (choice & 1) options.resample = pflik::FilterOptions::Resample::hilbert;
                if (choice & 2) {
                    options.uniforms = uniforms.data();
                    options.uniforms_length = static_cast<std::int64_t>(uniforms.size());
                }
                const pflik::detail::Machine machine{0, 8};
                const pflik::PreparedCall call(m.counts, m.view(), options, false, 0, machine);
                taken.store(0);
                counting.store(true);
                call.run(loglik.data());
                counting.store(false);
                const std::int64_t got = taken.load();
                const std::string what = std::to_string(s.particles) + " particles, " +
                                         pflik::path_name(path) + ", choice " +
                                         std::to_string(choice) + ", " +
                                         std::to_string(call.threads()) + " threads";
                EXPECT_LE(got, call.storage_bytes()) << what;
                // Close: within the allowance of the workers' thread state.
                EXPECT_GE(got + 1024 * call.threads(), call.storage_bytes())
                    << what << ": took " << got << " of " << call.storage_bytes();
            }
        }
    }
}

// Storage is acquired before the period loop: a call over 40 periods takes
// exactly the bytes of one over 2, on every path and thread count.
TEST(StorageBound, NothingIsAcquiredPerPeriod) {
    for (auto resample : {pflik::FilterOptions::Resample::index, pflik::FilterOptions::Resample::hilbert})
    for (Path path : {Path::plain, Path::baseline, Path::automatic}) {
        for (int threads : {1, 4}) {
            std::int64_t bytes[2];
            for (int i = 0; i < 2; ++i) {
                const std::int32_t periods = i == 0 ? 2 : 40;
                std::mt19937_64 rng(5);
                const pflik::test::OwnedModel m = pflik::test::random_model(rng, 300, 2, 1, 2, periods);
                std::vector<double> loglik(static_cast<std::size_t>(periods));
                pflik::FilterOptions options;
                options.path = path;
                options.threads = threads;
                options.resample = resample;
                pflik::Diagnostics none;
                const pflik::PreparedCall call(m.counts, m.view(), options, false, 0,
                                               pflik::detail::Machine{0, 4});
                taken.store(0);
                counting.store(true);
                call.run(loglik.data(), none);
                counting.store(false);
                bytes[i] = taken.load();
            }
            EXPECT_EQ(bytes[0], bytes[1]) << pflik::path_name(path) << ", threads " << threads
                                          << ", " << pflik::resample_name(resample);
        }
    }
}

}  // namespace
