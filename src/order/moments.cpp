#include "order/moments.hpp"

#include <cmath>

#include "util/isa/system.hpp"

namespace pflik::detail {
namespace {

#include "util/isa/baseline.hpp"

// The sums over a batch of w particles, row r at batch + r * w: where x is
// finite (x - x is 0) sum(r) += x and count(r) += 1, or squares(r) +=
// (x - mean(r))^2, each row's particles in order. A value that is not
// finite adds +0, which leaves a sum from +0 unchanged (it is never -0).
void add_values(const double* row, std::size_t w, double& sum, double& count) {
    double s = sum, k = count;
    for (std::size_t l = 0; l < w; ++l) {
        const double v = row[l];
        if (v - v == 0.0) {
            s = s + v;
            k = k + 1.0;
        }
    }
    sum = s;
    count = k;
}

void add_squares(const double* row, std::size_t w, double mean, double& squares) {
    double s = squares;
    for (std::size_t l = 0; l < w; ++l) {
        const double v = row[l];
        if (v - v == 0.0) {
            const double dev = v - mean;
            s = s + dev * dev;
        }
    }
    squares = s;
}

// The same for rows r and r + 1 at once, lane l of both side by side in
// one pair of lanes (util/isa/baseline.hpp; sum + r, count + r and the
// others hold both rows): the same operations in the same order as row
// by row, so the same bits.
template <class Add>
void each_lane_pair(const double* a, const double* c, std::size_t w, Add& add) {
    std::size_t l = 0;
    for (; l + 2 <= w; l += 2) {
        const Lanes x = load(a + l), y = load(c + l);
        add(low_lanes(x, y));
        add(high_lanes(x, y));
    }
    if (l < w) add(pair_at(a + l, c + l));
}

void add_value_pair(const double* a, std::size_t w, double* sum, double* count) {
    const Lanes zero = splat(0.0), one = splat(1.0);
    Lanes s = load(sum), k = load(count);
    auto add = [&](Lanes v) {
        const Mask finite = v - v == zero;
        s = s + keep_where(finite, v);
        k = k + keep_where(finite, one);
    };
    each_lane_pair(a, a + w, w, add);
    store(sum, s);
    store(count, k);
}

void add_square_pair(const double* a, std::size_t w, const double* mean, double* squares) {
    const Lanes zero = splat(0.0), m = load(mean);
    Lanes s = load(squares);
    auto add = [&](Lanes v) {
        const Mask finite = v - v == zero;
        const Lanes dev = v - m;
        s = s + keep_where(finite, dev * dev);
    };
    each_lane_pair(a, a + w, w, add);
    store(squares, s);
}

// The sums of rows [r0, r1) of the batch at `batch`, w particles wide.
void batch_values(const double* batch, std::size_t w, std::size_t r0, std::size_t r1,
                  double* sum, double* count) {
    std::size_t r = r0;
    for (; r + 2 <= r1; r += 2) add_value_pair(batch + r * w, w, sum + r, count + r);
    for (; r < r1; ++r) add_values(batch + r * w, w, sum[r], count[r]);
}

void batch_squares(const double* batch, std::size_t w, std::size_t r0, std::size_t r1,
                   const double* mean, double* squares) {
    std::size_t r = r0;
    for (; r + 2 <= r1; r += 2) add_square_pair(batch + r * w, w, mean + r, squares + r);
    for (; r < r1; ++r) add_squares(batch + r * w, w, mean[r], squares[r]);
}

}  // namespace

void coordinate_moments(const CloudView& cloud, std::size_t r0, std::size_t r1, double* mean,
                        double* scale, double* squares) {
    // Batch by batch (steps/cloud_view.hpp): row r of the batch at b holds
    // its w particles in order, so each row's terms still come in
    // increasing j. scale(r) holds the count n_r until its own sum
    // replaces it.
    const std::size_t n = cloud.particles, nv = cloud.n_vars, W = cloud.lanes;
    for (std::size_t r = r0; r < r1; ++r) mean[r] = 0.0;
    for (std::size_t r = r0; r < r1; ++r) scale[r] = 0.0;
    for (std::size_t b = 0; b < n; b += W)
        batch_values(cloud.data + b * nv, n - b < W ? n - b : W, r0, r1, mean, scale);
    for (std::size_t r = r0; r < r1; ++r) mean[r] = mean[r] / scale[r];
    for (std::size_t r = r0; r < r1; ++r) squares[r] = 0.0;
    for (std::size_t b = 0; b < n; b += W)
        batch_squares(cloud.data + b * nv, n - b < W ? n - b : W, r0, r1, mean, squares);
    for (std::size_t r = r0; r < r1; ++r) scale[r] = std::sqrt(squares[r] / scale[r]);
}

}  // namespace pflik::detail
