#include "steps/diagnostics.hpp"

#include <vector>

#include <cmath>
#include <limits>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"
#include "steps/khat.hpp"

namespace pflik::detail {

void check_diagnostics(const Diagnostics& d) {
    if (d.std_dev != nullptr && d.mean == nullptr) {
        throw Error(id::kBadDiagnostics,
                    "the filtered standard deviations need the filtered means: give mean too");
    }
}

namespace {

// f(w(j), x, step) for j = 0..N-1 in order, with row r of particle j at
// x[r * step].
template <class F>
void each_particle(const PeriodCloud& cloud, F&& f) {
    const CloudView& v = cloud.particles;
    for (std::size_t b = 0; b < v.particles; b += v.lanes) {
        const std::size_t width = v.step(b);
        const double* const batch = v.particle(b);
        for (std::size_t l = 0; l < width; ++l)
            f(cloud.weights[b + l] / cloud.weight_sum, batch + l, width);
    }
}

}  // namespace

void period_diagnostics(const Diagnostics& d, std::int32_t t, std::int32_t n_periods,
                        const PeriodCloud& cloud, std::size_t r0, std::size_t r1, bool with_ess) {
    const std::size_t T = static_cast<std::size_t>(n_periods);
    double* const mean = d.mean != nullptr && r0 < r1 ? d.mean + (t - 1) : nullptr;
    double* const spread = d.std_dev != nullptr && r0 < r1 ? d.std_dev + (t - 1) : nullptr;
    const bool squares_wanted = with_ess && d.ess != nullptr;
    if (with_ess && d.khat != nullptr) {
        std::vector<double> scratch;
        d.khat[t - 1] = period_khat(cloud.weights, cloud.weight_sum, cloud.particles.particles,
                                    cloud.loglik, scratch);
    }
    if (mean == nullptr && !squares_wanted) return;

    if (mean != nullptr)
        for (std::size_t r = r0; r < r1; ++r) mean[r * T] = 0.0;
    double squares = 0.0;
    each_particle(cloud, [&](double w, const double* x, std::size_t step) {
        if (squares_wanted) squares = squares + w * w;
        if (mean != nullptr)
            for (std::size_t r = r0; r < r1; ++r) mean[r * T] = mean[r * T] + w * x[r * step];
    });
    if (squares_wanted) {
        // 1 / sum w^2 lies in [1, N] for weights summing to 1; rounding of
        // the sums can leave it a few ulps outside (equal weights of N = 17
        // give 17.000000000000004), so it is clamped back. NaN stays NaN.
        const double n = static_cast<double>(cloud.particles.particles);
        double ess = 1.0 / squares;
        if (ess > n) ess = n;
        if (ess < 1.0) ess = 1.0;
        d.ess[t - 1] = std::isnan(cloud.loglik) ? std::numeric_limits<double>::quiet_NaN() : ess;
    }
    if (spread == nullptr) return;

    for (std::size_t r = r0; r < r1; ++r) spread[r * T] = 0.0;
    each_particle(cloud, [&](double w, const double* x, std::size_t step) {
        for (std::size_t r = r0; r < r1; ++r) {
            const double dx = x[r * step] - mean[r * T];
            spread[r * T] = spread[r * T] + w * (dx * dx);
        }
    });
    for (std::size_t r = r0; r < r1; ++r) spread[r * T] = std::sqrt(spread[r * T]);
}

}  // namespace pflik::detail
