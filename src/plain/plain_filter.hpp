// The reference filter: one particle at a time, each step as its own unit.
#pragma once

#include "pflik/filter.hpp"
#include "pflik/model.hpp"
#include "steps/choices.hpp"

namespace pflik::detail {

// The filter of pflik::particle_filter, literally: for every period each
// particle in increasing order is propagated and scored, then the period's
// log-likelihood is formed and the cloud resampled. Every batched path
// reproduces its results bit for bit. Fills the diagnostics that d asks
// for; draws from and resamples as `choices` say. The caller has checked
// the counts (check_counts), the diagnostics (check_diagnostics), the
// uniforms (check_uniforms) and the storage (plain_storage_bytes).
void plain_filter(const Counts& counts, const Model& model, double* loglik,
                  const Diagnostics& d = Diagnostics(), const Choices& choices = Choices());

}  // namespace pflik::detail
