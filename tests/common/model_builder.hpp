// Test models that own their arrays: build by shape, fill, then view them
// as the filter's Model or pack them into the input vector.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common/same_result.hpp"
#include "pflik/layout.hpp"
#include "pflik/model.hpp"

namespace pflik::test {

struct OwnedModel {
    Counts counts;
    // The twelve arrays in packing order (see kBlockNames).
    std::vector<double> arrays[kBlockCount];

    std::vector<double>& trans_const() { return arrays[0]; }
    std::vector<double>& trans_matrix() { return arrays[1]; }
    std::vector<double>& shock_loading() { return arrays[2]; }
    std::vector<double>& obs_const() { return arrays[3]; }
    std::vector<double>& obs_loading() { return arrays[4]; }
    std::vector<double>& obs_noise_scale() { return arrays[5]; }
    std::vector<double>& quad_const() { return arrays[6]; }
    std::vector<double>& quad_linear() { return arrays[7]; }
    std::vector<double>& quad_hessian() { return arrays[8]; }
    std::vector<double>& observations() { return arrays[9]; }
    std::vector<double>& init_mean() { return arrays[10]; }
    std::vector<double>& init_chol() { return arrays[11]; }

    Model view() const {
        const double* p[kBlockCount];
        for (int b = 0; b < kBlockCount; ++b) p[b] = arrays[b].data();
        return model_from_blocks(p);
    }

    std::vector<double> pack() const {
        std::vector<double> v = {double(counts.seed),   double(counts.n_particles),
                                 double(counts.n_states), double(counts.n_quad),
                                 double(counts.n_obs),  double(counts.n_periods)};
        for (const auto& a : arrays) v.insert(v.end(), a.begin(), a.end());
        return v;
    }
};

// Counts of the given shape (n_vars = n_states + n_quad, seed 0), without
// arrays: for the tests of what the counts alone decide.
inline Counts counts_of(std::int32_t n_states, std::int32_t n_quad, std::int32_t n_obs,
                        std::int32_t n_particles, std::int32_t n_periods) {
    Counts k;
    k.seed = 0;
    k.n_states = n_states;
    k.n_quad = n_quad;
    k.n_vars = n_states + n_quad;
    k.n_obs = n_obs;
    k.n_particles = n_particles;
    k.n_periods = n_periods;
    return k;
}

// A model of the given shape with every array zero and unit noise.
inline OwnedModel zero_model(std::int32_t seed, std::int32_t n_particles, std::int32_t n_states,
                             std::int32_t n_quad, std::int32_t n_obs, std::int32_t n_periods) {
    OwnedModel m;
    m.counts = counts_of(n_states, n_quad, n_obs, n_particles, n_periods);
    m.counts.seed = seed;
    const BlockSizes sizes = block_sizes(m.counts);
    for (int b = 0; b < kBlockCount; ++b)
        m.arrays[b].assign(static_cast<std::size_t>(sizes.size[b]), 0.0);
    for (std::int32_t i = 0; i < n_obs; ++i) m.obs_noise_scale()[i + i * n_obs] = 1.0;
    return m;
}

// A random model of the given shape whose quadratic block is contractive,
// with data near what the model produces; values stay finite.
inline OwnedModel random_model(std::mt19937_64& rng, std::int32_t n_particles,
                               std::int32_t n_states, std::int32_t n_quad, std::int32_t n_obs,
                               std::int32_t n_periods) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    OwnedModel m = zero_model(static_cast<std::int32_t>(rng() % 2001) - 1000, n_particles,
                              n_states, n_quad, n_obs, n_periods);
    const std::int32_t nv = m.counts.n_vars;
    auto fill = [&](std::vector<double>& a, double scale) {
        for (double& x : a) x = scale * unit(rng);
    };
    fill(m.trans_const(), 0.5);
    fill(m.trans_matrix(), 0.8 / (n_states > 0 ? n_states : 1));
    fill(m.shock_loading(), 0.5);
    fill(m.obs_const(), 0.5);
    fill(m.obs_loading(), 1.0);
    for (std::int32_t i = 0; i < n_obs; ++i)
        m.obs_noise_scale()[i + i * n_obs] = 0.5 + 0.5 * (unit(rng) + 1.0);
    fill(m.quad_const(), 0.3);
    fill(m.quad_linear(), 0.5 / (nv > 0 ? nv : 1));
    fill(m.quad_hessian(), 0.2 / (nv > 0 ? nv : 1));
    fill(m.observations(), 2.0);
    fill(m.init_mean(), 1.0);
    fill(m.init_chol(), 0.7);
    return m;
}

}  // namespace pflik::test
