// The per-period diagnostics of pflik::Diagnostics, for both drivers: one
// pass over the particles for ess and mean, one for std_dev, each sum from
// 0.0 in increasing j with the rows of a particle side by side (so the
// n_vars sums of a pass are independent and overlap in the processor).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pflik/filter.hpp"
#include "steps/cloud_view.hpp"

namespace pflik::detail {

// Throws pflik::Error("pflik:badDiagnostics") for std_dev without mean,
// whose values it is centred on.
void check_diagnostics(const Diagnostics& d);

// True when d asks for anything.
inline bool wanted(const Diagnostics& d) {
    return d.ess != nullptr || d.mean != nullptr || d.std_dev != nullptr || d.khat != nullptr;
}

// A period's cloud after propagation with its weights: particle j has the
// normalised weight w(j) = weights[j] / weight_sum (weight_sum = 1 for
// weights already normalised, which leaves them unchanged), and loglik is
// the period's contribution.
struct PeriodCloud {
    CloudView particles;
    const double* weights = nullptr;
    double weight_sum = 1.0;
    double loglik = 0.0;
};

// The diagnostics of period t (1-based) of n_periods, written into d
// (checked by check_diagnostics): ess(t) when with_ess and d.ess are set,
// khat(t) (period_khat, steps/khat.hpp) when with_ess and d.khat are set,
// and mean and std_dev of the particle rows [r0, r1). Rows are
// independent, so callers may hand disjoint row ranges to different
// threads. NaN and infinities follow IEEE arithmetic, except that ess(t)
// is NaN whenever the period's loglik is, and is otherwise 1 / sum_j w(j)^2
// clamped into [1, N] (a guard against rounding; a NaN sum stays NaN). Nothing is written for an empty
// row range without ess.
void period_diagnostics(const Diagnostics& d, std::int32_t t, std::int32_t n_periods,
                        const PeriodCloud& cloud, std::size_t r0, std::size_t r1, bool with_ess);

}  // namespace pflik::detail
