#include "steps/preconditions.hpp"

#include <cstdint>
#include <string>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"
#include "pflik/format.hpp"
#include "util/checked_size.hpp"

namespace pflik::detail {

CountsProblem counts_problem(const Counts& k) {
    CountsProblem p;
    if (k.n_particles < 0 || k.n_states < 0 || k.n_quad < 0 || k.n_obs < 0 || k.n_periods < 0 ||
        static_cast<std::int64_t>(k.n_vars) !=
            static_cast<std::int64_t>(k.n_states) + static_cast<std::int64_t>(k.n_quad)) {
        p.identifier = id::kBadCounts;
        p.message = "counts must be non-negative with n_vars = n_states + n_quad; got n_particles = " +
                    std::to_string(k.n_particles) + ", n_states = " + std::to_string(k.n_states) +
                    ", n_quad = " + std::to_string(k.n_quad) + ", n_vars = " +
                    std::to_string(k.n_vars) + ", n_obs = " + std::to_string(k.n_obs) +
                    ", n_periods = " + std::to_string(k.n_periods);
    } else if (k.n_periods >= 1 && k.n_particles < 1) {
        p.identifier = id::kNoParticles;
        p.message = "n_particles is " + std::to_string(k.n_particles) + " but " +
                    std::to_string(k.n_periods) + " periods need at least one particle";
    }
    return p;
}

void check_counts(const Counts& k) {
    const CountsProblem p = counts_problem(k);
    if (p.any()) throw Error(p.identifier, p.message);
}

std::int64_t stream_length(const Counts& k) {
    if (k.n_states < 0 || k.n_particles < 0 || k.n_periods < 0) return -1;
    const std::int64_t per_step =
        checked_mul(static_cast<std::int64_t>(k.n_states), static_cast<std::int64_t>(k.n_particles));
    return checked_add(checked_mul(per_step, static_cast<std::int64_t>(k.n_periods) + 1),
                       static_cast<std::int64_t>(k.n_periods));
}

void check_uniforms(const Counts& k, const double* values, std::int64_t length) {
    const std::int64_t needed = stream_length(k);
    if (needed < 0) {
        throw Error(id::kBadUniforms,
                    "this call would draw more than 2^63 uniforms (n_states = " +
                        std::to_string(k.n_states) + ", n_particles = " +
                        std::to_string(k.n_particles) + ", n_periods = " +
                        std::to_string(k.n_periods) + "); they cannot be supplied");
    }
    if (length != needed || (length > 0 && values == nullptr)) {
        throw Error(id::kBadUniforms,
                    "the supplied uniforms hold " + std::to_string(length) +
                        (length == 1 ? " value" : " values") + "; this call draws n_states * n_particles * (n_periods + 1) + "
                        "n_periods = " +
                        std::to_string(k.n_states) + " * " + std::to_string(k.n_particles) +
                        " * (" + std::to_string(k.n_periods) + " + 1) + " +
                        std::to_string(k.n_periods) + " = " + std::to_string(needed));
    }
    for (std::int64_t i = 0; i < length; ++i) {
        const double u = values[i];
        if (u > 0.0 && u < 1.0) continue;
        throw Error(id::kBadUniforms, "uniform " + std::to_string(i + 1) +
                                             " (counting from 1) of " + std::to_string(length) +
                                             " is " + format_double(u) +
                                             "; each must lie in the open interval (0, 1)");
    }
}

}  // namespace pflik::detail
