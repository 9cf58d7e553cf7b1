#include "steps/steps.hpp"

#include <cstddef>

namespace pflik::detail {

void fill_obs_row(const Counts& k, const Model& model, std::int32_t t, double* obs_row) {
    const std::size_t rows = static_cast<std::size_t>(k.n_periods);
    for (std::size_t i = 0; i < static_cast<std::size_t>(k.n_obs); ++i)
        obs_row[i] = model.observations[static_cast<std::size_t>(t - 1) + i * rows];
}

}  // namespace pflik::detail
