// The scalar steps of a filter call that both drivers share, each over
// counts and plain arrays. Arrays are column-major; a particle is one
// column of n_vars values, its quadratic block in rows 1..n_quad and its
// states in rows n_quad+1..n_vars.
// Every product is rounded before it is added and every sum runs one term
// at a time in increasing order of its index; NaN and infinities are never
// trapped and follow IEEE arithmetic.
#pragma once

#include <cstdint>

#include "pflik/model.hpp"

namespace pflik::detail {

// c(k) = (quad_const(k) + L(k)) + Q(k), k = 1..n_quad, with
//   L(k) = sum_j quad_linear(k, j) z(j),
//   P(m) = sum_i quad_hessian(i, m) z(i),  m = 1..n_vars*n_quad,
//   Q(k) = sum_j z(j) P((k-1) n_vars + j),
// so Q(k) = z' H_k z with H_k the k-th n_vars x n_vars block of
// quad_hessian, used as stored and without a factor 1/2. L, P and Q are
// scratch of n_quad, n_vars*n_quad and n_quad doubles. Writes nothing when
// n_quad = 0.
void quad_map(std::int32_t n_vars, std::int32_t n_quad, const double* quad_const,
              const double* quad_linear, const double* quad_hessian, const double* z,
              double* c, double* L, double* P, double* Q);

// obs_row(i) = observations(t, i), i = 1..n_obs, t 1-based.
void fill_obs_row(const Counts& counts, const Model& model, std::int32_t t, double* obs_row);

// (n_obs * 0.5) * ln(2 pi), with ln(2 pi) as the double 1.8378770664093453:
// the constant of the Gaussian log density of n_obs series.
double gauss_constant(std::int32_t n_obs);

// ln(noise_diag(1) * ... * noise_diag(n_obs)): one logarithm of the product,
// so a product that overflows or underflows gives an infinite value.
double log_noise_det(std::int32_t n_obs, const double* noise_diag);

// Gaussian log density of obs_row given particle x:
//   -(log_det + gauss_const) - 0.5 * sum_i (residual(i) / noise_diag(i))^2,
//   residual(i) = (obs_row(i) - obs_const(i)) - sum_k obs_loading(i, k) x(k).
// loading_term and residual are scratch of n_obs doubles.
double particle_log_weight(std::int32_t n_vars, std::int32_t n_obs, const double* x,
                           const double* obs_row, const double* obs_const,
                           const double* obs_loading, const double* noise_diag,
                           double log_det, double gauss_const, double* loading_term,
                           double* residual);

// (ln s - ln n) + m: the log of the mean weight, from the sum s of the n
// shifted weights exp(l(j) - m) and the shift m.
double log_mean_weight(double s, std::int32_t n, double m);

// Log of the mean of exp(log_weights(j)) over j = 1..n, by shifting with
// the maximum m (NaN never becomes m; m stays -Inf when no value exceeds
// it): returns (ln s - ln n) + m with s = sum_j exp(log_weights(j) - m),
// leaves log_weights shifted and weights(j) = exp(shifted(j)) / s. Any NaN
// log weight, m = +Inf or m = -Inf makes the result and every weight NaN.
double period_loglik(std::int32_t n, double* log_weights, double* weights);

// Systematic resampling with the point u in [0, 1): cum_weights(i) are the
// running sums of weights; point i is ((u - 1) + i) / n; point i selects
// the first particle j, searching on from the previous point's, with
// cum_weights(j) >= point i, and never a particle past n (points above the
// last running sum select particle n; NaN sums stop the search). Column i
// of new_particles receives the selected column of particles. With an
// order (a permutation of 0..n-1, or null for 0, 1, ...), the particles
// are taken in that order: cum_weights(i) sums weights(order(1..i)) and
// the selected k-th particle is order(k).
void systematic_resample(std::int32_t n_vars, std::int32_t n, double u, const double* weights,
                         double* cum_weights, double* sample_points, const double* particles,
                         double* new_particles, const std::int32_t* order = nullptr);

}  // namespace pflik::detail
