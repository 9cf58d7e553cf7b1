// The per-period diagnostics of pflik::Diagnostics, for both drivers: one
// pass over the particles for ess and mean, one for std_dev, each sum from
// 0.0 in increasing j with the rows of a particle side by side (so the
// n_vars sums of a pass are independent and overlap in the processor).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "pflik/filter.hpp"

namespace pflik::detail {

// Throws pflik::Error("pflik:badDiagnostics") for std_dev without mean,
// whose values it is centred on.
void check_diagnostics(const Diagnostics& d);

// True when d asks for anything.
inline bool wanted(const Diagnostics& d) {
    return d.ess != nullptr || d.mean != nullptr || d.std_dev != nullptr;
}

// The diagnostics of period t (1-based) of n_periods, written into d
// (checked by check_diagnostics): ess(t) when `ess` and d.ess are set, and
// mean and std_dev of the particle rows [r0, r1). weight(j) gives the
// normalised weight w(j); each_particle(f) calls f(j, x, step) for
// j = 0..n-1 in order, with row r of particle j at x[r * step]. Rows are
// independent, so callers may hand disjoint row ranges to different
// threads. NaN and infinities follow IEEE arithmetic, except that ess(t)
// is NaN whenever loglik_t is.
template <class Weight, class EachParticle>
void period_diagnostics(const Diagnostics& d, std::int32_t t, std::int32_t n_periods,
                        std::size_t r0, std::size_t r1, bool ess, double loglik_t,
                        Weight&& weight, EachParticle&& each_particle) {
    const std::size_t T = static_cast<std::size_t>(n_periods);
    double* const mean = d.mean != nullptr && r0 < r1 ? d.mean + (t - 1) : nullptr;
    double* const spread = d.std_dev != nullptr && r0 < r1 ? d.std_dev + (t - 1) : nullptr;
    const bool squares_wanted = ess && d.ess != nullptr;
    if (mean == nullptr && !squares_wanted) return;

    if (mean != nullptr)
        for (std::size_t r = r0; r < r1; ++r) mean[r * T] = 0.0;
    double squares = 0.0;
    each_particle([&](std::size_t j, const double* x, std::ptrdiff_t step) {
        const double w = weight(j);
        if (squares_wanted) squares = squares + w * w;
        if (mean != nullptr)
            for (std::size_t r = r0; r < r1; ++r)
                mean[r * T] = mean[r * T] + w * x[static_cast<std::ptrdiff_t>(r) * step];
    });
    if (squares_wanted)
        d.ess[t - 1] =
            std::isnan(loglik_t) ? std::numeric_limits<double>::quiet_NaN() : 1.0 / squares;
    if (spread == nullptr) return;

    for (std::size_t r = r0; r < r1; ++r) spread[r * T] = 0.0;
    each_particle([&](std::size_t j, const double* x, std::ptrdiff_t step) {
        const double w = weight(j);
        for (std::size_t r = r0; r < r1; ++r) {
            const double dx = x[static_cast<std::ptrdiff_t>(r) * step] - mean[r * T];
            spread[r * T] = spread[r * T] + w * (dx * dx);
        }
    });
    for (std::size_t r = r0; r < r1; ++r) spread[r * T] = std::sqrt(spread[r * T]);
}

}  // namespace pflik::detail
