// The bootstrap particle filter.
#pragma once

#include <cstdint>
#include <string>

#include "pflik/model.hpp"

namespace pflik {

// Runs the filter and writes loglik(1..n_periods): for each period t,
// ln((1/N) sum_j exp(l_j)) where l_j is the Gaussian log density of period
// t's observations given particle j after propagation, with systematic
// resampling after every period. The random stream is reseeded from
// counts.seed, so equal inputs give bit-identical results.
//
// Non-finite inputs are not trapped: they follow IEEE arithmetic into
// loglik (NaN contributions are results, not errors). Throws pflik::Error
// ("pflik:badCounts", "pflik:noParticles") when the counts break the
// filter's preconditions, and ("pflik:outOfMemory") when its workspace
// cannot be sized or acquired; nothing is written to loglik then.
void particle_filter(const Counts& counts, const Model& model, double* loglik);

// The same with the twenty arguments spelled out, counts first.
void particle_filter(std::int32_t seed, std::int32_t n_states, std::int32_t n_quad,
                     std::int32_t n_vars, std::int32_t n_obs, std::int32_t n_periods,
                     std::int32_t n_particles, const double* trans_const,
                     const double* trans_matrix, const double* shock_loading,
                     const double* obs_const, const double* obs_loading,
                     const double* obs_noise_scale, const double* quad_const,
                     const double* quad_linear, const double* quad_hessian,
                     const double* observations, const double* init_mean,
                     const double* init_chol, double* loglik);

// Number of doubles the filter's workspace needs for these counts, or -1
// when that does not fit in 64-bit arithmetic.
std::int64_t workspace_doubles(const Counts& counts);

// Empty when the workspace for these counts can be sized and fits in this
// machine's physical memory; otherwise the reason, naming the sizes.
std::string workspace_problem(const Counts& counts);

}  // namespace pflik
