// Damage done to a random test model so that non-finite values, zeros and
// overflow reach every step of the filter.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/model_builder.hpp"

namespace pflik::test {

enum class Damage {
    none,
    nan_observations,     // a few observations are NaN
    zero_noise,           // one standard deviation is 0
    underflowing_noise,   // all standard deviations 1e-200: the product underflows
    infinite_hessian,     // an infinite quadratic coefficient
    infinite_transition,  // -Inf in the transition matrix
    nan_quad_const,       // NaN constant of the map
    infinite_init_chol,   // +Inf in the initial factor
    overflowing_loading,  // loadings of 1e300: residuals overflow
    signed_zeros,         // every zero coefficient is -0.0
    huge_shocks,          // shock loadings of 1e150: states and the map overflow
    count
};

inline const char* damage_name(Damage d) {
    static const char* const names[] = {
        "none",         "nan_observations",   "zero_noise",     "underflowing_noise",
        "infinite_hessian", "infinite_transition", "nan_quad_const", "infinite_init_chol",
        "overflowing_loading", "signed_zeros",   "huge_shocks"};
    return names[static_cast<int>(d)];
}

inline void damage(OwnedModel& m, Damage d, std::mt19937_64& rng) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int32_t no = m.counts.n_obs;
    auto pick = [&rng](std::vector<double>& a) -> double* {
        return a.empty() ? nullptr : &a[rng() % a.size()];
    };
    switch (d) {
        case Damage::none: break;
        case Damage::nan_observations:
            for (int i = 0; i < 3; ++i)
                if (double* x = pick(m.observations())) *x = nan;
            break;
        case Damage::zero_noise:
            if (no > 0) m.obs_noise_scale()[(rng() % no) * (no + 1)] = 0.0;
            break;
        case Damage::underflowing_noise:
            for (std::int32_t i = 0; i < no; ++i) m.obs_noise_scale()[i * (no + 1)] = 1e-200;
            break;
        case Damage::infinite_hessian:
            if (double* x = pick(m.quad_hessian())) *x = inf;
            break;
        case Damage::infinite_transition:
            if (double* x = pick(m.trans_matrix())) *x = -inf;
            break;
        case Damage::nan_quad_const:
            if (double* x = pick(m.quad_const())) *x = nan;
            break;
        case Damage::infinite_init_chol:
            if (double* x = pick(m.init_chol())) *x = inf;
            break;
        case Damage::overflowing_loading:
            for (double& x : m.obs_loading()) x = x < 0 ? -1e300 : 1e300;
            break;
        case Damage::signed_zeros:
            for (auto& a : m.arrays)
                for (double& x : a)
                    if (x == 0.0) x = -0.0;
            for (int i = 0; i < 4; ++i)
                if (double* x = pick(m.quad_linear())) *x = -0.0;
            break;
        case Damage::huge_shocks:
            for (double& x : m.shock_loading()) x = x * 1e150;
            break;
        case Damage::count: break;
    }
}

}  // namespace pflik::test
