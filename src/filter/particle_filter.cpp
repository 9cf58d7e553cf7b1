// The filter's entry points: the path that options ask for, and the
// interfaces that spell the arguments out.
#include "pflik/filter.hpp"

#include <string>

#include "batched/batch_filter.hpp"
#include "batched/dispatch.hpp"
#include "pflik/error.hpp"
#include "plain/plain_filter.hpp"

namespace pflik {

void particle_filter(const Counts& counts, const Model& model, double* loglik) {
    particle_filter(counts, model, loglik, FilterOptions());
}

// A default Diagnostics holds null pointers, which the drivers read as nothing requested.
void particle_filter(const Counts& counts, const Model& model, double* loglik,
                     const FilterOptions& options) {
    particle_filter(counts, model, loglik, options, Diagnostics());
}

// The other overloads here forward to this one, so the driver is chosen in a single place. Counts
// and diagnostics are handed on unchecked.
void particle_filter(const Counts& counts, const Model& model, double* loglik,
                     const FilterOptions& options, const Diagnostics& diagnostics) {
    // This test has to come before the kernel lookup, since the plain driver takes no kernels. It
    // is not given options.threads either, so that setting has no effect on this path.
    if (options.path == FilterOptions::Path::plain) {
        detail::plain_filter(counts, model, loglik, diagnostics);
        return;
    }
    const detail::BatchKernels* kernels = detail::batch_kernels(options.path);
    // Null kernels raise an error instead of falling back to the plain driver. Asking for avx512
    // where it is missing gives "the avx512 path is not available on this CPU or build", before a
    // driver has touched loglik.
    if (kernels == nullptr) {
        throw Error("pflik:unsupportedPath", std::string("the ") + path_name(options.path) +
                                                 " path is not available on this CPU or build");
    }
    detail::batch_filter(counts, model, loglik, *kernels, options.threads, diagnostics);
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
    // The initialiser is positional and its twelve entries are all const double*, so their order
    // must match the member order of Model; two swapped entries would still compile. Only pointers
    // are stored, so the caller's arrays must stay alive during the call.
    const Model model{trans_const, trans_matrix, shock_loading, obs_const,
                      obs_loading, obs_noise_scale, quad_const,  quad_linear,
                      quad_hessian, observations,  init_mean,   init_chol};
    particle_filter(counts, model, loglik);
}

const char* path_name(FilterOptions::Path path) {
    switch (path) {
        case FilterOptions::Path::automatic: return "automatic";
        case FilterOptions::Path::plain: return "plain";
        case FilterOptions::Path::baseline: return "baseline";
        case FilterOptions::Path::avx2: return "avx2";
        case FilterOptions::Path::avx512: return "avx512";
    }
    // Reached only by a value that matches no case, such as an integer cast to Path.
    return "unknown";
}

}  // namespace pflik
