// The memory of the host's own arrays: how many copies of a result it
// holds, and whether it can allocate the results before it is asked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "failure.hpp"
#include "pflik/filter.hpp"
#include "pflik/vocabulary.hpp"

namespace pflik_gateway {

// How many copies of every result the host holds at once. Octave built
// without std::pmr (its octave-config.h then leaves
// OCTAVE_HAVE_STD_PMR_POLYMORPHIC_ALLOCATOR undefined, as Debian's Octave
// 7 does) copies each output array into an array of its own as the module
// returns, while the module's arrays still exist: twice the bytes. Octave
// with std::pmr, and MATLAB, take the module's arrays over: once.
#if defined(HAVE_OCTAVE) && !defined(OCTAVE_HAVE_STD_PMR_POLYMORPHIC_ALLOCATOR)
constexpr int kHostCopies = 2;
#else
constexpr int kHostCopies = 1;
#endif

// The bytes of the host's copies of results of `bytes` (-1: beyond 64
// bits) beyond the module's own: what a prepared call counts as held.
inline std::int64_t host_copy_bytes(std::int64_t bytes) noexcept {
    constexpr std::int64_t kMore = kHostCopies - 1;
    if (kMore == 0) return 0;
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max() / (kMore > 0 ? kMore : 1);
    return bytes < 0 || bytes > kMost ? -1 : bytes * kMore;
}

// What an out-of-memory message adds where the host copies its results.
inline void name_host_copy(Failure& f, const char* what) noexcept {
    if (kHostCopies == 1 || std::strcmp(f.identifier, pflik::id::kOutOfMemory) != 0) return;
    char text[160];
    std::snprintf(text, sizeof text, " (the bytes more: the host's copy of the %s, made as the "
                                     "call returns)", what);
    append_message(f, text);
}

// Asks the C allocator for blocks of these sizes, all held at once, and
// releases them again: true when every one was had. The host allocates a
// result array with the C allocator (Octave's mxCreateDoubleMatrix calls
// calloc) and, when that fails, raises its own error from inside
// mxCreate* without returning; asking first for the same bytes turns a
// refusal into pflik:outOfMemory. The pointers pass through volatile
// storage so that the compiler cannot drop the allocations as unused.
inline bool host_can_allocate(const std::uint64_t* sizes, int count) noexcept {
    constexpr int kMost = 16;
    void* volatile held[kMost] = {};
    bool ok = count <= kMost;
    for (int i = 0; ok && i < count; ++i) {
        if (sizes[i] == 0) continue;
        held[i] = sizes[i] > std::numeric_limits<std::size_t>::max()
                      ? nullptr
                      : std::malloc(static_cast<std::size_t>(sizes[i]));
        ok = held[i] != nullptr;
    }
    for (int i = 0; i < kMost; ++i) std::free(held[i]);
    return ok;
}

// Slack asked for beside the result arrays: the host's own bookkeeping of
// a call (array headers, the struct of the second output, its names).
constexpr std::uint64_t kHostSlackBytes = 1 << 20;

// Refuses (pflik:outOfMemory, naming the bytes) arrays the host could not
// allocate now, kHostCopies times over, before it is asked for them: the
// `count` arrays of `sizes`, named in the message by `what` with its verb
// ("the stream of 5 values needs").
inline void probe_host(const std::uint64_t* sizes, int count, const char* what,
                       Failure& f) noexcept {
    std::uint64_t all[2 * 4 + 1];
    int n = 0;
    for (int c = 0; c < kHostCopies; ++c)
        for (int i = 0; i < count; ++i) all[n++] = sizes[i];
    all[n++] = kHostSlackBytes;
    if (host_can_allocate(all, n)) return;
    std::uint64_t total = 0;
    for (int i = 0; i < n - 1; ++i) total += all[i];
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s %llu bytes%s, which the host cannot allocate now (this process "
                  "may use %llu bytes of memory, much of it already taken)",
                  what, static_cast<unsigned long long>(total),
                  kHostCopies > 1 ? " (with the host's copy, made as the call returns)" : "",
                  static_cast<unsigned long long>(pflik::usable_memory_bytes()));
    set_failure(f, pflik::id::kOutOfMemory, text);
}

// probe_host for loglik and, with diagnostics, ess, mean and std_dev.
inline void probe_results(const pflik::Counts& k, bool diagnostics, Failure& f) noexcept {
    // Both counts are below 2^31 and the prepared call accepted the bytes,
    // so nothing here overflows.
    const std::uint64_t column = static_cast<std::uint64_t>(k.n_periods) * sizeof(double);
    const std::uint64_t table = column * static_cast<std::uint64_t>(k.n_vars);
    const std::uint64_t sizes[4] = {column, column, table, table};
    char what[160];
    std::snprintf(what, sizeof what, "the results of n_periods = %lld and n_vars = %lld%s need",
                  static_cast<long long>(k.n_periods), static_cast<long long>(k.n_vars),
                  diagnostics ? " with diagnostics" : "");
    probe_host(sizes, diagnostics ? 4 : 1, what, f);
}

// probe_host for the stream of u = pflik(v, 'stream').
inline void probe_stream(std::int64_t length, Failure& f) noexcept {
    const std::uint64_t bytes = static_cast<std::uint64_t>(length) * sizeof(double);
    char what[96];
    std::snprintf(what, sizeof what, "the stream of %lld values needs",
                  static_cast<long long>(length));
    probe_host(&bytes, 1, what, f);
}

}  // namespace pflik_gateway
