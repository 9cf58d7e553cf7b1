#include "pflik/filter.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "batch.hpp"
#include "pflik/error.hpp"
#include "steps.hpp"

namespace pflik {
namespace detail {

void check_counts(const Counts& k) {
    if (k.n_particles < 0 || k.n_states < 0 || k.n_quad < 0 || k.n_obs < 0 || k.n_periods < 0 ||
        static_cast<std::int64_t>(k.n_vars) !=
            static_cast<std::int64_t>(k.n_states) + static_cast<std::int64_t>(k.n_quad)) {
        throw Error("pflik:badCounts",
                    "counts must be non-negative with n_vars = n_states + n_quad; got n_particles = " +
                        std::to_string(k.n_particles) + ", n_states = " + std::to_string(k.n_states) +
                        ", n_quad = " + std::to_string(k.n_quad) + ", n_vars = " +
                        std::to_string(k.n_vars) + ", n_obs = " + std::to_string(k.n_obs) +
                        ", n_periods = " + std::to_string(k.n_periods));
    }
    if (k.n_periods >= 1 && k.n_particles < 1) {
        throw Error("pflik:noParticles", "n_particles is " + std::to_string(k.n_particles) +
                                             " but " + std::to_string(k.n_periods) +
                                             " periods need at least one particle");
    }
}

// The literal filter: one particle at a time, each step as its own unit.
void plain_filter(const Counts& k, const Model& model, double* loglik) {
    check_counts(k);
    Workspace ws(k);
    UniformSource source(k.seed);

    const std::size_t nv = static_cast<std::size_t>(k.n_vars);
    const std::size_t N = static_cast<std::size_t>(k.n_particles);
    for (std::size_t i = 0; i < nv * N; ++i) ws.particles[i] = 0.0;
    for (std::int32_t t = 0; t < k.n_periods; ++t) loglik[t] = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(k.n_obs); ++i)
        ws.noise_diag[i] = model.obs_noise_scale[i + i * static_cast<std::size_t>(k.n_obs)];

    initial_cloud(k, model, ws, source);
    if (k.n_periods < 1) return;

    const double gauss_const = gauss_constant(k.n_obs);
    const double log_det = log_noise_det(k.n_obs, ws.noise_diag);
    for (std::int32_t t = 1; t <= k.n_periods; ++t) {
        fill_obs_row(k, model, t, ws.obs_row);
        for (std::size_t j = 0; j < N; ++j) {
            double* const x = ws.particles + j * nv;
            propagate_particle(k, model, x, ws, source);
            ws.log_weights[j] = particle_log_weight(k.n_vars, k.n_obs, x, ws.obs_row,
                                                    model.obs_const, model.obs_loading,
                                                    ws.noise_diag, log_det, gauss_const,
                                                    ws.loading_term, ws.residual);
        }
        loglik[t - 1] = period_loglik(k.n_particles, ws.log_weights, ws.weights);
        const double u = source.draw_uniform();
        systematic_resample(k.n_vars, k.n_particles, u, ws.weights, ws.cum_weights,
                            ws.sample_points, ws.particles, ws.new_particles);
        std::swap(ws.particles, ws.new_particles);
    }
}

}  // namespace detail

void particle_filter(const Counts& counts, const Model& model, double* loglik) {
    particle_filter(counts, model, loglik, FilterOptions());
}

void particle_filter(const Counts& counts, const Model& model, double* loglik,
                     const FilterOptions& options) {
    if (options.path == FilterOptions::Path::plain) {
        detail::plain_filter(counts, model, loglik);
        return;
    }
    const detail::BatchKernels* kernels = detail::batch_kernels(options.path);
    if (kernels == nullptr) {
        throw Error("pflik:unsupportedPath", std::string("the ") + path_name(options.path) +
                                                 " path is not available on this CPU or build");
    }
    detail::batch_filter(counts, model, loglik, *kernels, options.threads);
}

void particle_filter(std::int32_t seed, std::int32_t n_states, std::int32_t n_quad,
                     std::int32_t n_vars, std::int32_t n_obs, std::int32_t n_periods,
                     std::int32_t n_particles, const double* trans_const,
                     const double* trans_matrix, const double* shock_loading,
                     const double* obs_const, const double* obs_loading,
                     const double* obs_noise_scale, const double* quad_const,
                     const double* quad_linear, const double* quad_hessian,
                     const double* observations, const double* init_mean,
                     const double* init_chol, double* loglik) {
    Counts counts;
    counts.seed = seed;
    counts.n_particles = n_particles;
    counts.n_states = n_states;
    counts.n_quad = n_quad;
    counts.n_obs = n_obs;
    counts.n_periods = n_periods;
    counts.n_vars = n_vars;
    const Model model{trans_const, trans_matrix, shock_loading, obs_const,
                      obs_loading, obs_noise_scale, quad_const,  quad_linear,
                      quad_hessian, observations,  init_mean,   init_chol};
    particle_filter(counts, model, loglik);
}

}  // namespace pflik
