/*
 * Draws the starting particles: each gets its last n_states rows as init_mean plus init_chol times
 * fresh normals, then its first n_quad rows from quad_map applied to the vector so far.
 */
#include "plain/plain_steps.hpp"

#include <cstddef>

#include "steps/steps.hpp"

namespace pflik::detail {

void initial_cloud(const Counts& k, const Model& model, Workspace& ws, CallStream& source) {
    const std::size_t ns = static_cast<std::size_t>(k.n_states);
    const std::size_t nq = static_cast<std::size_t>(k.n_quad);
    const std::size_t nv = static_cast<std::size_t>(k.n_vars);
    double* const eps = ws.e;
    double* const chol_term = ws.T;

    // Particles draw in index order from one stream, so reordering this loop would hand them
    // different normals.
    for (std::size_t j = 0; j < static_cast<std::size_t>(k.n_particles); ++j) {
        double* const x = ws.particles + j * nv;
        source.draw_normals(k.n_states, eps);

        for (std::size_t i = 0; i < ns; ++i) chol_term[i] = 0.0;
        // Column-major product over the full square, upper entries included: with ns = 2, row 1
        // gains init_chol[1] * eps[0], then init_chol[3] * eps[1].
        for (std::size_t c = 0; c < ns; ++c)
            for (std::size_t i = 0; i < ns; ++i)
                chol_term[i] = chol_term[i] + model.init_chol[i + c * ns] * eps[c];
        for (std::size_t i = 0; i < ns; ++i) x[nq + i] = model.init_mean[i] + chol_term[i];

        // The quadratic rows are still zero and enter the map as such.
        for (std::size_t i = 0; i < nv; ++i) ws.z[i] = x[i];
        quad_map(k.n_vars, k.n_quad, model.quad_const, model.quad_linear, model.quad_hessian,
                 ws.z, ws.c, ws.L, ws.P, ws.Q);
        for (std::size_t i = 0; i < nq; ++i) x[i] = ws.c[i];
    }
}

}  // namespace pflik::detail
