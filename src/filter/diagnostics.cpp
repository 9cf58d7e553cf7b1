/*
 * Rejects standard deviations requested without means, because the second pass of
 * period_diagnostics subtracts the stored means from each particle.
 */
#include "filter/diagnostics.hpp"

#include "pflik/error.hpp"

namespace pflik::detail {

void check_diagnostics(const Diagnostics& d) {
    if (d.std_dev != nullptr && d.mean == nullptr) {
        throw Error("pflik:badDiagnostics",
                    "the filtered standard deviations need the filtered means: give mean too");
    }
}

}  // namespace pflik::detail
