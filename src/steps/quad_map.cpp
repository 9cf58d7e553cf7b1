#include "steps/steps.hpp"

#include <cstddef>

namespace pflik::detail {

void quad_map(std::int32_t n_vars, std::int32_t n_quad, const double* quad_const,
              const double* quad_linear, const double* quad_hessian, const double* z,
              double* c, double* L, double* P, double* Q) {
    const std::size_t nv = static_cast<std::size_t>(n_vars);
    const std::size_t nq = static_cast<std::size_t>(n_quad);
    const std::size_t nm = nv * nq;

    for (std::size_t k = 0; k < nq; ++k) L[k] = 0.0;
    for (std::size_t j = 0; j < nv; ++j)
        for (std::size_t k = 0; k < nq; ++k) L[k] = L[k] + quad_linear[k + j * nq] * z[j];

    // Each P(m) is the m-th column of quad_hessian dotted with z, summed
    // down the column.
    for (std::size_t m = 0; m < nm; ++m) {
        const double* column = quad_hessian + m * nv;
        double s = 0.0;
        for (std::size_t i = 0; i < nv; ++i) s = s + column[i] * z[i];
        P[m] = s;
    }

    for (std::size_t k = 0; k < nq; ++k) {
        const double* R = P + k * nv;
        double s = 0.0;
        for (std::size_t j = 0; j < nv; ++j) s = s + z[j] * R[j];
        Q[k] = s;
    }

    for (std::size_t k = 0; k < nq; ++k) c[k] = (quad_const[k] + L[k]) + Q[k];
}

}  // namespace pflik::detail
