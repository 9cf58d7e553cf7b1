// The preconditions both filter drivers share.
#pragma once

#include "pflik/model.hpp"

namespace pflik::detail {

// Rejects counts that the filter cannot run on: a negative count or
// n_vars != n_states + n_quad ("pflik:badCounts"), and n_periods >= 1 with
// n_particles < 1 ("pflik:noParticles"). The message names every count.
void check_counts(const Counts& counts);

}  // namespace pflik::detail
