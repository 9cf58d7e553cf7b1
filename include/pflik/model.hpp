// Counts and model arrays of one filter call.
#pragma once

#include <cstdint>

namespace pflik {

// The counts of one call. All are 32-bit; n_vars = n_states + n_quad.
struct Counts {
    std::int32_t seed = 0;
    std::int32_t n_particles = 0;
    std::int32_t n_states = 0;
    std::int32_t n_quad = 0;
    std::int32_t n_obs = 0;
    std::int32_t n_periods = 0;
    std::int32_t n_vars = 0;
};

// Read-only views of the twelve model and data arrays, each contiguous and
// column-major with its row count as leading dimension. Shapes:
//   trans_const n_states, trans_matrix and shock_loading n_states x n_states,
//   obs_const n_obs, obs_loading n_obs x n_vars, obs_noise_scale n_obs x n_obs
//   (diagonal read only), quad_const n_quad, quad_linear n_quad x n_vars,
//   quad_hessian n_vars x (n_vars * n_quad), observations n_periods x n_obs,
//   init_mean n_states, init_chol n_states x n_states.
// A pointer to an empty array may be null.
struct Model {
    const double* trans_const = nullptr;
    const double* trans_matrix = nullptr;
    const double* shock_loading = nullptr;
    const double* obs_const = nullptr;
    const double* obs_loading = nullptr;
    const double* obs_noise_scale = nullptr;
    const double* quad_const = nullptr;
    const double* quad_linear = nullptr;
    const double* quad_hessian = nullptr;
    const double* observations = nullptr;
    const double* init_mean = nullptr;
    const double* init_chol = nullptr;
};

}  // namespace pflik
