// The packed vector of a pruned second-order perturbation solution, from
// its decision-rule matrices: the checks and the arithmetic behind the
// front ends' packers (pflik_pack_pruned in Octave and MATLAB,
// pflik.pack_pruned in Python), so that every front end gives the same
// vector and the same messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pflik {

// One field as its front end holds it: the values in column-major order
// and the dimensions ({} a scalar, {n} a 1-D array, {r, c} a matrix, and
// so on; a MATLAB or Octave array always has at least two).
struct PrunedField {
    const double* data = nullptr;
    std::vector<std::int64_t> dims;
};

// The fields of the model, each converted to double by the front end.
struct PrunedFields {
    PrunedField g_x, g_u, g_xx, g_xu, g_uu, g_ss, ybar, state_idx, obs_idx;
    PrunedField Sigma, meas_sd, observations, seed, n_particles;
};

// What differs between the front ends: the first index (1 in Octave, 0
// in Python), the spelling of the state rows of g_x in the messages
// ("g_x(state_idx, :)" or "g_x[state_idx, :]"), and the spectral radius
// max |eig(A)| of the n x n matrix A (column-major), taken from the host's
// own eigenvalue routine (required once there is a state; without it the
// call is pflik:internal).
struct PrunedConventions {
    int base = 1;
    std::string state_rows = "g_x(state_idx, :)";
    std::function<double(const double* a, std::int64_t n)> spectral_radius;
};

// The packed vector of the model x_t = (s^f_{t-1}; u_t), c_t = (s^s_t;
// m_t), z = (c_{t-1}; x_t) (see pflik_pack_pruned for the model and the
// fields). Every check of the front ends runs here, in their order; a
// failure throws pflik::Error with the identifiers pflik:pack:badShape,
// badValue, badSigma and notStationary and a message whose positions count
// from conventions.base. The Cholesky factors and the stationary
// covariance are scalar loops in a fixed order of rounded operations.
std::vector<double> pack_pruned(const PrunedFields& fields, const PrunedConventions& conventions);

}  // namespace pflik
