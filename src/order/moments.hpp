// The moments that standardise each coordinate of a cloud.
#pragma once

#include <cstddef>

#include "steps/cloud_view.hpp"

namespace pflik::detail {

// For the coordinates r in [r0, r1) of the cloud's n particles, over the
// n_r particles j where x(r, j) is finite, every sum from +0 in increasing
// j:
//   mean(r) = (sum_j x(r, j)) / n_r,
//   scale(r) = sqrt(squares(r) / n_r),  squares(r) = sum_j (x(r, j) - mean(r))^2.
// With no finite value (n_r = 0, or no particles) both are NaN. squares is
// written too, as scratch; all three are indexed by r.
void coordinate_moments(const CloudView& cloud, std::size_t r0, std::size_t r1, double* mean,
                        double* scale, double* squares);

}  // namespace pflik::detail
