// The benchmark workloads: stable models of fixed shapes whose data are
// simulated from the model itself, generated deterministically (the same
// numbers on every platform) from a fixed seed.
//
//   dsge   n_states 6,  n_quad 10, n_obs 4, n_periods 100, 20000 particles
//   small  n_states 2,  n_quad 1,  n_obs 1, n_periods 200, 50000 particles
//   wide   n_states 10, n_quad 20, n_obs 6, n_periods 50,  5000 particles
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pflik/layout.hpp"
#include "pflik/model.hpp"

namespace pflik::bench {

struct Workload {
    std::string name;
    Counts counts;
    // The twelve arrays in packing order (kBlockNames).
    std::vector<double> arrays[kBlockCount];

    Model view() const;
    // The packed input vector: six header values, then the twelve blocks.
    std::vector<double> pack() const;
    // Multiply-adds of one filter call counted from the shapes: per
    // particle and period n_states^2 (transition) + n_states^2 (shocks) +
    // n_vars*n_quad (linear terms) + n_vars^2*n_quad (column products) +
    // n_vars*n_quad (quadratic terms) + n_obs*n_vars (loading term); per
    // particle of the initial cloud n_states^2 + n_vars*n_quad +
    // n_vars^2*n_quad + n_vars*n_quad.
    double multiply_adds() const;
};

// Names of the workloads, in the order above.
const std::vector<std::string>& workload_names();

// The named workload; n_particles and n_periods, when positive, replace
// its own (the model is the same, the data are simulated for the periods
// asked). Throws std::invalid_argument for an unknown name.
Workload make_workload(const std::string& name, std::int32_t n_particles = 0,
                       std::int32_t n_periods = 0);

}  // namespace pflik::bench
