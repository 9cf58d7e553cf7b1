#include "steps/preconditions.hpp"

#include <cstdint>
#include <string>

#include "pflik/error.hpp"

namespace pflik::detail {

CountsProblem counts_problem(const Counts& k) {
    CountsProblem p;
    if (k.n_particles < 0 || k.n_states < 0 || k.n_quad < 0 || k.n_obs < 0 || k.n_periods < 0 ||
        static_cast<std::int64_t>(k.n_vars) !=
            static_cast<std::int64_t>(k.n_states) + static_cast<std::int64_t>(k.n_quad)) {
        p.identifier = "pflik:badCounts";
        p.message = "counts must be non-negative with n_vars = n_states + n_quad; got n_particles = " +
                    std::to_string(k.n_particles) + ", n_states = " + std::to_string(k.n_states) +
                    ", n_quad = " + std::to_string(k.n_quad) + ", n_vars = " +
                    std::to_string(k.n_vars) + ", n_obs = " + std::to_string(k.n_obs) +
                    ", n_periods = " + std::to_string(k.n_periods);
    } else if (k.n_periods >= 1 && k.n_particles < 1) {
        p.identifier = "pflik:noParticles";
        p.message = "n_particles is " + std::to_string(k.n_particles) + " but " +
                    std::to_string(k.n_periods) + " periods need at least one particle";
    }
    return p;
}

void check_counts(const Counts& k) {
    const CountsProblem p = counts_problem(k);
    if (p.any()) throw Error(p.identifier, p.message);
}

void check_storage(std::int64_t bytes, std::uint64_t memory_bytes, const Counts& k,
                   int threads) {
    if (bytes >= 0 && (memory_bytes == 0 || static_cast<std::uint64_t>(bytes) <= memory_bytes))
        return;
    const std::string need = bytes < 0 ? std::string("more than 2^63") : std::to_string(bytes);
    throw Error("pflik:outOfMemory",
                "the filter's storage for n_particles = " + std::to_string(k.n_particles) +
                    ", n_vars = " + std::to_string(k.n_vars) + ", n_states = " +
                    std::to_string(k.n_states) + ", n_obs = " + std::to_string(k.n_obs) + " on " +
                    std::to_string(threads) + (threads == 1 ? " thread" : " threads") + " needs " +
                    need + " bytes, more than this machine's " + std::to_string(memory_bytes) +
                    " bytes of memory");
}

}  // namespace pflik::detail
