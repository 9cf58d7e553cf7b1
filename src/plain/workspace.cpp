/*
 * Computes how much memory a plain filter call needs and carves its workspace out of one
 * allocation. workspace_doubles gives the size, plain_storage_bytes adds what the call needs
 * beyond the workspace, and the constructor allocates that size and hands out consecutive slices.
 * The sizes summed in workspace_doubles and the slices taken in the constructor must agree, so an
 * array added to one has to be added to the other.
 */
#include "plain/workspace.hpp"

#include <new>
#include <string>

#include "pflik/error.hpp"
#include "random/uniform_block.hpp"
#include "steps/hilbert.hpp"
#include "util/checked_size.hpp"

// Under AddressSanitizer every array of the workspace is followed by a
// poisoned gap, so that an access past the end of one array is reported
// instead of landing silently in the next one.
#if defined(__SANITIZE_ADDRESS__)
#define PFLIK_WORKSPACE_REDZONES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PFLIK_WORKSPACE_REDZONES 1
#endif
#endif
#if defined(PFLIK_WORKSPACE_REDZONES)
#include <sanitizer/asan_interface.h>
#endif

namespace pflik::detail {
namespace {

#if defined(PFLIK_WORKSPACE_REDZONES)
// 8 doubles keep every array's offset modulo 64 bytes as without gaps.
constexpr std::size_t kGap = 8, kMaxArrays = 32;
#else
// Without the sanitizer the product kGap * kMaxArrays is zero, so sizes gain nothing and arrays
// lie back to back.
constexpr std::size_t kGap = 0, kMaxArrays = 0;
#endif

}  // namespace

std::int64_t workspace_doubles(const Counts& k) {
    const std::int64_t N = k.n_particles, nv = k.n_vars, ns = k.n_states,
                       nq = k.n_quad, no = k.n_obs;
    // For N = 100, nv = 5, ns = 2, nq = 3, no = 2 the running total goes 400, 1400, 1408, 1419,
    // 1443, the sum of the constructor's slices.
    std::int64_t total = checked_mul(4, N);                                    // per-period arrays
    total = checked_add(total, checked_mul(2, checked_mul(nv, N)));            // two clouds
    total = checked_add(total, checked_mul(4, no));                            // per-call and scoring
    total = checked_add(total, checked_add(checked_mul(3, ns), nv));           // e, T, S, z
    total = checked_add(total, checked_add(checked_mul(3, nq), checked_mul(nv, nq)));  // c, L, Q, P
    return total;
}

std::int64_t plain_storage_bytes(const Counts& k, const Choices& choices) {
    const std::int64_t doubles =
        checked_add(workspace_doubles(k), static_cast<std::int64_t>(kGap * kMaxArrays));
    std::int64_t total = checked_mul(doubles, static_cast<std::int64_t>(sizeof(double)));
    if (choices.uniforms == nullptr) total = checked_add(total, kSeedingBytes);
    // A total that is already negative is returned as it is, without asking for the Hilbert
    // storage.
    if (choices.hilbert && total >= 0) {
        total = checked_add(total, HilbertOrder::bytes(static_cast<std::size_t>(k.n_particles),
                                                       static_cast<std::size_t>(k.n_vars), 1));
    }
    return total;
}



Workspace::Workspace(const Counts& k) {
    const std::int64_t doubles = workspace_doubles(k);
    if (doubles < 0) throw Error("pflik:outOfMemory", "the filter's workspace does not fit in 64 bits");
    // The nothrow form returns null on failure, which lets the constructor report it as a
    // pflik::Error instead of std::bad_alloc.
    storage_.reset(new (std::nothrow)
                       double[static_cast<std::size_t>(doubles) + kGap * kMaxArrays]);
    if (!storage_) {
        throw Error("pflik:outOfMemory", "could not allocate the filter's workspace of " +
                                             std::to_string(doubles) + " doubles");
    }
    const std::size_t N = static_cast<std::size_t>(k.n_particles);
    const std::size_t nv = static_cast<std::size_t>(k.n_vars);
    const std::size_t ns = static_cast<std::size_t>(k.n_states);
    const std::size_t nq = static_cast<std::size_t>(k.n_quad);
    const std::size_t no = static_cast<std::size_t>(k.n_obs);
    double* next = storage_.get();
    std::size_t gaps = 0;
    // Returns the current position and moves next past n doubles, plus a poisoned gap in a
    // sanitizer build. The limit on gaps keeps next inside the allocation, which has room for
    // exactly kMaxArrays of them.
    auto take = [&next, &gaps](std::size_t n) {
        double* p = next;
        next += n;
        if (kGap > 0 && gaps < kMaxArrays) {
#if defined(PFLIK_WORKSPACE_REDZONES)
            ASAN_POISON_MEMORY_REGION(next, kGap * sizeof(double));
#endif
            next += kGap;
            ++gaps;
        }
        return p;
    };
    log_weights = take(N);
    weights = take(N);
    cum_weights = take(N);
    sample_points = take(N);
    particles = take(nv * N);
    new_particles = take(nv * N);
    noise_diag = take(no);
    obs_row = take(no);
    e = take(ns);
    T = take(ns);
    S = take(ns);
    z = take(nv);
    c = take(nq);
    L = take(nq);
    Q = take(nq);
    P = take(nv * nq);
    loading_term = take(no);
    residual = take(no);
}

}  // namespace pflik::detail
