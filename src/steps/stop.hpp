// The stop flag of a call (FilterOptions::stop) as both drivers check it:
// before the call acquires its storage and before every period, on the
// calling thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace pflik::detail {

// Throws pflik::Error("pflik:interrupted") naming the period the call
// stopped before (1-based; 0: before the initial cloud) of n_periods.
[[noreturn]] void throw_interrupted(std::int32_t period, std::int32_t n_periods);

// Throws as above when the flag is set; a null flag never is. One relaxed
// load: the flag is a request, and a call that sees it a period late stops
// a period late.
inline void check_stop(const std::atomic<bool>* stop, std::int32_t period,
                       std::int32_t n_periods) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
        throw_interrupted(period, n_periods);
}

}  // namespace pflik::detail
