// Storage of one filter call: the cloud, the per-period arrays and the
// per-particle scratch, carved out of one allocation made before any loop.
#pragma once

#include <cstdint>
#include <memory>

#include "pflik/model.hpp"
#include "steps/choices.hpp"

namespace pflik::detail {

// Bytes a plain filter call acquires: its workspace (Workspace::bytes) and
// the storage of the Hilbert order when it resamples so, and the guided
// proposal's scratch when it draws so; -1 when that does
// not fit in 64-bit arithmetic.
std::int64_t plain_storage_bytes(const Counts& counts, const Choices& choices = Choices());

class Workspace {
public:
    // Sizes every array from the counts (overflow-checked, 64-bit) and
    // acquires them at once. Throws pflik::Error("pflik:outOfMemory") when
    // the size does not fit in 64 bits or the allocation fails. The
    // contents start uninitialised.
    explicit Workspace(const Counts& counts);

    // Bytes the workspace of these counts acquires: its arrays (each
    // followed by a gap in a build under AddressSanitizer), or -1 when
    // that does not fit in 64-bit arithmetic.
    static std::int64_t bytes(const Counts& counts);

    // Every array and its doubles, in the order they lie in the storage:
    // f(&Workspace::array, doubles). (A product of two 32-bit counts fits
    // in 64 bits.)
    template <class F>
    static void each(const Counts& k, F&& f) {
        const std::int64_t N = k.n_particles, nv = k.n_vars, ns = k.n_states,
                           nq = k.n_quad, no = k.n_obs;
        f(&Workspace::log_weights, N);
        f(&Workspace::weights, N);
        f(&Workspace::cum_weights, N);
        f(&Workspace::sample_points, N);
        f(&Workspace::particles, nv * N);
        f(&Workspace::new_particles, nv * N);
        f(&Workspace::noise_diag, no);
        f(&Workspace::obs_row, no);
        f(&Workspace::e, ns);
        f(&Workspace::T, ns);
        f(&Workspace::S, ns);
        f(&Workspace::z, nv);
        f(&Workspace::c, nq);
        f(&Workspace::L, nq);
        f(&Workspace::Q, nq);
        f(&Workspace::P, nv * nq);
        f(&Workspace::loading_term, no);
        f(&Workspace::residual, no);
    }

    // Per-period arrays, n_particles each.
    double* log_weights;
    double* weights;
    double* cum_weights;
    double* sample_points;
    // The cloud and the resampled cloud, n_vars x n_particles; resampling
    // exchanges the two pointers.
    double* particles;
    double* new_particles;
    // Per-call vectors, n_obs each.
    double* noise_diag;
    double* obs_row;
    // Per-particle scratch: innovations or initial deviates (n_states),
    // transition and shock terms (n_states each), map input (n_vars), map
    // output, linear and quadratic terms (n_quad each), column products
    // (n_vars * n_quad), loading term and residual (n_obs each).
    double* e;
    double* T;
    double* S;
    double* z;
    double* c;
    double* L;
    double* Q;
    double* P;
    double* loading_term;
    double* residual;

private:
    std::unique_ptr<double[]> storage_;
};

}  // namespace pflik::detail
