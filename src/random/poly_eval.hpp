// The polynomial evaluator of the normal quantile.
#pragma once

#include <cstdint>

namespace pflik::detail {

// a(1) + a(2) x + ... + a(n) x^(n-1) by Horner's scheme from the top,
// starting from s = 0 (so 0*x + a(n) is formed first). Returns 0 for n <= 0.
double poly_eval(std::int32_t n, const double* a, double x);

}  // namespace pflik::detail
