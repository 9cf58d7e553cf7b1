// Random models for comparing a batched path with the plain one: a table
// gives the seed, the number of cases, the ranges of the counts and the
// particle counts, and each case is a random model of a random shape with
// one kind of damage (common/damage.hpp), the kinds taken in turn.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/damage.hpp"
#include "common/model_builder.hpp"

namespace pflik::test {

struct RandomShapes {
    std::uint64_t seed;
    int cases;
    // n_states, n_quad and n_obs are drawn from [0, below).
    std::int32_t states_below, quad_below, obs_below;
    // Case c has particles[c % particles.size()] particles.
    std::vector<std::int32_t> particles;
    // n_periods is drawn from [1, periods_up_to].
    std::int32_t periods_up_to;
};

// Calls check(model, description) for every case in turn, the description
// naming the case, its shape and its damage; stops after the first case
// whose check recorded a failure.
template <class Check>
void for_each_random_case(const RandomShapes& shapes, Check&& check) {
    std::mt19937_64 rng(shapes.seed);
    const auto below = [&rng](std::int32_t n) { return static_cast<std::int32_t>(rng() % n); };
    for (int c = 0; c < shapes.cases; ++c) {
        const std::int32_t ns = below(shapes.states_below);
        const std::int32_t nq = below(shapes.quad_below);
        const std::int32_t no = below(shapes.obs_below);
        const std::int32_t N = shapes.particles[static_cast<std::size_t>(c) % shapes.particles.size()];
        const std::int32_t T = 1 + below(shapes.periods_up_to);
        OwnedModel m = random_model(rng, N, ns, nq, no, T);
        const Damage d = static_cast<Damage>(c % static_cast<int>(Damage::count));
        damage(m, d, rng);
        const std::string what = "case " + std::to_string(c) + " (n_states " + std::to_string(ns) +
                                 ", n_quad " + std::to_string(nq) + ", n_obs " + std::to_string(no) +
                                 ", N " + std::to_string(N) + ", T " + std::to_string(T) +
                                 ", damage " + damage_name(d) + ")";
        check(static_cast<const OwnedModel&>(m), what);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace pflik::test
