#include "steps/steps.hpp"

#include <cstddef>

namespace pflik::detail {

void systematic_resample(std::int32_t n_vars, std::int32_t n, double u, const double* weights,
                         double* cum_weights, double* sample_points, const double* particles,
                         double* new_particles, const std::int32_t* order) {
    if (n < 1) return;
    const std::size_t nv = static_cast<std::size_t>(n_vars);
    auto at = [order](std::int32_t i) { return order != nullptr ? order[i] : i; };
    cum_weights[0] = weights[at(0)];
    for (std::int32_t i = 1; i < n; ++i) cum_weights[i] = cum_weights[i - 1] + weights[at(i)];

    const double N = static_cast<double>(n);
    for (std::int32_t i = 0; i < n; ++i)
        sample_points[i] = ((u - 1.0) + static_cast<double>(i + 1)) / N;

    // One merge of the non-decreasing points with the running sums. Rounding
    // can leave the last points above cum_weights(n); those select particle
    // n, since the search stops there.
    std::int32_t j = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        while (j < n - 1 && sample_points[i] > cum_weights[j]) ++j;
        const double* from = particles + static_cast<std::size_t>(at(j)) * nv;
        double* to = new_particles + static_cast<std::size_t>(i) * nv;
        for (std::size_t r = 0; r < nv; ++r) to[r] = from[r];
    }
}

}  // namespace pflik::detail
