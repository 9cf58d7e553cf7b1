/*
 * Rejects inconsistent problem dimensions by throwing an Error whose message carries the offending
 * counts, and returns silently when they fit together.
 */
#include "filter/check_counts.hpp"

#include <cstdint>
#include <string>

#include "pflik/error.hpp"

namespace pflik::detail {

void check_counts(const Counts& k) {
    // n_vars needs no sign test: it must equal a sum of non-negative counts. Widening before the
    // addition keeps two large counts from overflowing.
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
    // Negative counts have already thrown, so this catches exactly zero particles; 0 particles
    // with 0 periods passes, 0 with 3 throws.
    if (k.n_periods >= 1 && k.n_particles < 1) {
        throw Error("pflik:noParticles", "n_particles is " + std::to_string(k.n_particles) +
                                             " but " + std::to_string(k.n_periods) +
                                             " periods need at least one particle");
    }
}

}  // namespace pflik::detail
