// AS 241 (Wichura 1988), algorithm PPND16, with clamps at the ends of the
// unit interval.
#include "pflik/random.hpp"

#include <cmath>

#include "random/poly_eval.hpp"
#include "random/ppnd16.hpp"

namespace pflik {

double detail::poly_eval(std::int32_t n, const double* a, double x) {
    double s = 0.0;
    for (std::int32_t i = n - 1; i >= 0; --i) s = s * x + a[i];
    return s;
}

namespace {

namespace ppnd16 = detail::ppnd16;
using detail::poly_eval;

// The largest finite double, so the clamped ends stay finite instead of becoming infinite.
constexpr double kLargest = 1.7976931348623157e308;

}  // namespace

double normal_quantile(double p) {
    // A uniform from [0, 1) can be exactly 0, so this end is reachable; without the clamp the
    // logarithm below would be taken of 0.
    if (p <= 0.0) return -kLargest;
    if (p >= 1.0) return kLargest;
    const double q = p - 0.5;
    // Central range, p from 0.075 to 0.925. Since 0.180625 = 0.425^2, r stays between 0 and
    // 0.180625.
    if (std::fabs(q) <= 0.425) {
        const double r = 0.180625 - q * q;
        return (q * poly_eval(8, ppnd16::a, r)) / poly_eval(8, ppnd16::b, r);
    }
    // Only 0 < p < 1 reaches here, so the logarithm's argument is positive.
    double r = q < 0.0 ? p : 1.0 - p;
    // For p = 0.01, r is about 2.146, so the first tail pair is evaluated at about 0.546.
    r = std::sqrt(-std::log(r));
    double v;
    if (r <= 5.0) {
        r = r - 1.6;
        v = poly_eval(8, ppnd16::c, r) / poly_eval(8, ppnd16::d, r);
    } else {
        r = r - 5.0;
        v = poly_eval(8, ppnd16::e, r) / poly_eval(8, ppnd16::f, r);
    }
    // The tail fit gives a magnitude; the lower half takes the minus sign.
    return q < 0.0 ? -v : v;
}

void draw_normals(std::int32_t n, double* v, UniformSource& source) {
    for (std::int32_t i = 0; i < n; ++i) v[i] = source.draw_uniform();
    for (std::int32_t i = 0; i < n; ++i) v[i] = normal_quantile(v[i]);
}

}  // namespace pflik
