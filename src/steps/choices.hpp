// What a filter call computes beyond its counts and model, as both drivers
// take it.
#pragma once

#include <atomic>

namespace pflik::detail {

struct Choices {
    // The call's uniforms in stream order, checked; null: the stream seeded
    // from the counts' seed.
    const double* uniforms = nullptr;
    // Resampling along the Hilbert curve (order/hilbert_order.hpp)
    // instead of in particle order.
    bool hilbert = false;
    // The call's stop flag (steps/stop.hpp); null: none.
    const std::atomic<bool>* stop = nullptr;
};

}  // namespace pflik::detail
