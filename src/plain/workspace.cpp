#include "plain/workspace.hpp"

#include <cstdint>
#include <new>
#include <string>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"
#include "order/hilbert_order.hpp"
#include "steps/guided.hpp"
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
constexpr std::int64_t kGap = 8;
#else
constexpr std::int64_t kGap = 0;
#endif

// Doubles of the workspace of these counts: every listed array and the gap
// after it; -1 when that exceeds INT64_MAX.
std::int64_t workspace_doubles(const Counts& k) {
    std::int64_t total = 0;
    Workspace::each(k, [&total](double* Workspace::*, std::int64_t n) {
        total = checked_add(total, checked_add(n, kGap));
    });
    return total;
}

}  // namespace

std::int64_t Workspace::bytes(const Counts& k) {
    return checked_mul(workspace_doubles(k), static_cast<std::int64_t>(sizeof(double)));
}

std::int64_t plain_storage_bytes(const Counts& k, const Choices& choices) {
    std::int64_t total = Workspace::bytes(k);
    if (choices.hilbert && total >= 0) {
        total = checked_add(total, HilbertOrder::bytes(static_cast<std::size_t>(k.n_particles),
                                                       static_cast<std::size_t>(k.n_vars), 1));
    }
    if (choices.guided && total >= 0) total = checked_add(total, GuidedScratch::bytes(k));
    return total;
}

Workspace::Workspace(const Counts& k) {
    const std::int64_t doubles = workspace_doubles(k);
    if (doubles < 0 || static_cast<std::uint64_t>(doubles) > SIZE_MAX / sizeof(double))
        throw Error(id::kOutOfMemory, "the filter's workspace does not fit in 64 bits");
    storage_.reset(new (std::nothrow) double[static_cast<std::size_t>(doubles)]);
    if (!storage_) {
        throw Error(id::kOutOfMemory, "could not allocate the filter's workspace of " +
                                             std::to_string(doubles) + " doubles");
    }
    double* next = storage_.get();
    each(k, [this, &next](double* Workspace::*array, std::int64_t n) {
        this->*array = next;
        next += n;
#if defined(PFLIK_WORKSPACE_REDZONES)
        ASAN_POISON_MEMORY_REGION(next, kGap * sizeof(double));
#endif
        next += kGap;
    });
}

}  // namespace pflik::detail
