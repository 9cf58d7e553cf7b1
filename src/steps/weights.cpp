#include "steps/steps.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace pflik::detail {

double gauss_constant(std::int32_t n_obs) {
    return (static_cast<double>(n_obs) * 0.5) * 1.8378770664093453;
}

double log_noise_det(std::int32_t n_obs, const double* noise_diag) {
    double product = 1.0;
    for (std::int32_t i = 0; i < n_obs; ++i) product = product * noise_diag[i];
    return std::log(product);
}

double particle_log_weight(std::int32_t n_vars, std::int32_t n_obs, const double* x,
                           const double* obs_row, const double* obs_const,
                           const double* obs_loading, const double* noise_diag,
                           double log_det, double gauss_const, double* loading_term,
                           double* residual) {
    const std::size_t no = static_cast<std::size_t>(n_obs);
    const std::size_t nv = static_cast<std::size_t>(n_vars);
    for (std::size_t i = 0; i < no; ++i) loading_term[i] = 0.0;
    for (std::size_t k = 0; k < nv; ++k)
        for (std::size_t i = 0; i < no; ++i)
            loading_term[i] = obs_loading[i + k * no] * x[k] + loading_term[i];
    for (std::size_t i = 0; i < no; ++i)
        residual[i] = (obs_row[i] - obs_const[i]) - loading_term[i];
    double Q = 0.0;
    for (std::size_t i = 0; i < no; ++i) {
        const double r = residual[i] / noise_diag[i];
        Q = Q + r * r;
    }
    return -(log_det + gauss_const) - Q * 0.5;
}

double log_mean_weight(double s, std::int32_t n, double m) {
    return (std::log(s) - std::log(static_cast<double>(n))) + m;
}

double period_loglik(std::int32_t n, double* log_weights, double* weights) {
    double m = -std::numeric_limits<double>::infinity();
    for (std::int32_t j = 0; j < n; ++j)
        if (log_weights[j] > m) m = log_weights[j];
    for (std::int32_t j = 0; j < n; ++j) log_weights[j] = log_weights[j] - m;
    for (std::int32_t j = 0; j < n; ++j) weights[j] = std::exp(log_weights[j]);
    double s = 0.0;
    for (std::int32_t j = 0; j < n; ++j) s = s + weights[j];
    for (std::int32_t j = 0; j < n; ++j) weights[j] = weights[j] / s;
    return log_mean_weight(s, n, m);
}

}  // namespace pflik::detail
