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
    // The guided proposal (steps/guided.hpp) instead of the bootstrap one,
    // with its relinearisations and the prior's weight in the mixture.
    bool guided = false;
    int iterations = 1;
    double defensive = 0.0;
};

}  // namespace pflik::detail
