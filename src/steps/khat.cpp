/*
 * Estimates how heavy the upper tail of one period's particle weights is, as the shape of a
 * generalised Pareto distribution. period_khat normalises the weights, keeps the largest ones and
 * passes their exceedances over a threshold, ascending, to gpd_shape. That averages candidate
 * parameters by their likelihood and returns the shape, or +Inf where the arithmetic gives NaN.
 * NaN from period_khat itself means that no estimate was made.
 */
#include "steps/khat.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace pflik::detail {

namespace {

// The largest r with r^2 <= v.
std::size_t floor_sqrt(std::size_t v) {
    // The double root may be off by rounding for large v; the loops correct it in integers.
    std::size_t r = static_cast<std::size_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// (1/n) sum_i log1p(-theta x[i]), the sum from 0.0 in increasing i.
double mean_log1p(double theta, const double* x, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + std::log1p(-theta * x[i]);
    return sum / static_cast<double>(n);
}

}  // namespace

std::size_t khat_tail_length(std::size_t n_particles) {
    const std::size_t fifth = (n_particles + 4) / 5;
    const std::size_t root = floor_sqrt(9 * n_particles);
    // Rounds the root up unless it is exact: 1000 particles give root 94, so 95, below a fifth of
    // 200.
    const std::size_t three_roots = root * root == 9 * n_particles ? root : root + 1;
    return std::min(fifth, three_roots);
}

double gpd_shape(const double* x, std::size_t n) {
    // In ascending exceedances a largest value of 0 means all are 0; ones replace them to avoid
    // dividing by zero.
    const std::vector<double> ones(x[n - 1] == 0.0 ? n : 0, 1.0);
    if (!ones.empty()) x = ones.data();
    const std::size_t m = 30 + floor_sqrt(n);
    const double nd = static_cast<double>(n);
    const double largest = x[n - 1];
    const double quartile = x[(n + 2) / 4 - 1];
    std::vector<double> theta(m), profile(m);
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < m; ++j) {
        const double half = static_cast<double>(j) + 0.5;
        // The square root exceeds 1 because half < m, so theta stays below 1 / largest and every
        // log1p argument above -1. A zero quartile ends as +Inf.
        theta[j] = 1.0 / largest +
                   (1.0 - std::sqrt(static_cast<double>(m) / half)) / 3.0 / quartile;
        const double k = mean_log1p(theta[j], x, n);
        profile[j] = nd * (std::log(-theta[j] / k) - k - 1.0);
        top = std::max(top, profile[j]);
    }
    double scale = 0.0;
    // Subtracting top makes the largest term exp(0) = 1, so the sum neither overflows nor
    // vanishes.
    for (std::size_t j = 0; j < m; ++j) scale = scale + std::exp(profile[j] - top);
    const double log_total = top + std::log(scale);
    double theta_hat = 0.0;
    for (std::size_t j = 0; j < m; ++j)
        theta_hat = theta_hat + theta[j] * std::exp(profile[j] - log_total);
    const double k = mean_log1p(theta_hat, x, n);
    // Shrinks k towards 0.5 with the weight of ten observations: k = 0.7 with n = 95 gives 71.5 /
    // 105, about 0.68.
    const double khat = k * nd / (nd + 10.0) + 10.0 * 0.5 / (nd + 10.0);
    return std::isnan(khat) ? std::numeric_limits<double>::infinity() : khat;
}

double period_khat(const double* weights, double weight_sum, std::size_t n_particles,
                   double loglik, std::vector<double>& scratch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t M = khat_tail_length(n_particles);
    if (std::isnan(loglik) || M < kKhatMinTail) return nan;
    // The M + 1 largest in a min-heap (its front the smallest of them): one
    // comparison for most weights. The values kept do not depend on the
    // order of the weights, ties included.
    scratch.clear();
    const auto smaller_first = std::greater<double>();
    for (std::size_t j = 0; j < n_particles; ++j) {
        const double w = weights[j] / weight_sum;
        // Also catches a zero weight_sum, whose quotients are NaN or infinite.
        if (!std::isfinite(w)) return nan;
        if (scratch.size() <= M) {
            scratch.push_back(w);
            std::push_heap(scratch.begin(), scratch.end(), smaller_first);
        } else if (w > scratch.front()) {
            std::pop_heap(scratch.begin(), scratch.end(), smaller_first);
            scratch.back() = w;
            std::push_heap(scratch.begin(), scratch.end(), smaller_first);
        }
    }
    // Ascending: the threshold, the (M+1)-th largest, first; then the
    // exceedances of the M largest over it.
    std::sort(scratch.begin(), scratch.end());
    const double threshold = scratch[0];
    // Ascending i reads each value before it is overwritten.
    for (std::size_t i = 0; i < M; ++i) scratch[i] = scratch[i + 1] - threshold;
    return gpd_shape(scratch.data(), M);
}

}  // namespace pflik::detail
