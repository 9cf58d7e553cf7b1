// The preconditions of a filter call, checked once when it is prepared:
// sound counts and sound supplied uniforms.
#pragma once

#include <cstdint>
#include <string>

#include "pflik/model.hpp"

namespace pflik::detail {

// Why counts cannot be filtered: an identifier and a message naming the
// counts, or an empty identifier when they can.
struct CountsProblem {
    const char* identifier = "";
    std::string message;
    bool any() const { return identifier[0] != '\0'; }
};

// A negative count or n_vars != n_states + n_quad ("pflik:badCounts"),
// then n_periods >= 1 with n_particles < 1 ("pflik:noParticles").
CountsProblem counts_problem(const Counts& counts);

// Throws pflik::Error with counts_problem's identifier and message.
void check_counts(const Counts& counts);

// n_states * n_particles * (n_periods + 1) + n_periods, the uniforms a call
// draws, or -1 when that does not fit in 64 bits (negative counts too).
std::int64_t stream_length(const Counts& counts);

// Throws pflik::Error("pflik:badUniforms") unless `length` is
// stream_length(counts) and every value lies in the open interval (0, 1);
// the message names the first offending position (counting from 1) and
// its value. Reads the values in order and stops at the first bad one.
void check_uniforms(const Counts& counts, const double* values, std::int64_t length);

}  // namespace pflik::detail
