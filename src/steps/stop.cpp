#include "steps/stop.hpp"

#include <string>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"

namespace pflik::detail {

void throw_interrupted(std::int32_t period, std::int32_t n_periods) {
    const std::string where = period == 0 ? std::string("before the initial cloud")
                                          : "before period " + std::to_string(period) + " of " +
                                                std::to_string(n_periods);
    throw Error(id::kInterrupted, "the call was stopped by its stop flag " + where);
}

}  // namespace pflik::detail
