#include "order/moments.hpp"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PFLIK_ORDER_ROW_PAIRS 1
#else
#define PFLIK_ORDER_ROW_PAIRS 0
#endif

namespace pflik::detail {
namespace {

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

#if PFLIK_ORDER_ROW_PAIRS
// The same for rows r and r + 1 at once, lane l of both side by side in
// one SSE2 register (sum + r, count + r and the others hold both rows):
// the same operations in the same order as row by row.
template <class Add>
void each_lane_pair(const double* a, const double* c, std::size_t w, Add& add) {
    std::size_t l = 0;
    for (; l + 2 <= w; l += 2) {
        const __m128d x = _mm_loadu_pd(a + l), y = _mm_loadu_pd(c + l);
        add(_mm_unpacklo_pd(x, y));
        add(_mm_unpackhi_pd(x, y));
    }
    if (l < w) add(_mm_loadh_pd(_mm_load_sd(a + l), c + l));
}

void add_value_pair(const double* a, std::size_t w, double* sum, double* count) {
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    __m128d s = _mm_loadu_pd(sum), k = _mm_loadu_pd(count);
    auto add = [&](__m128d v) {
        const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(v, v), zero);
        s = _mm_add_pd(s, _mm_and_pd(finite, v));
        k = _mm_add_pd(k, _mm_and_pd(finite, one));
    };
    each_lane_pair(a, a + w, w, add);
    _mm_storeu_pd(sum, s);
    _mm_storeu_pd(count, k);
}

void add_square_pair(const double* a, std::size_t w, const double* mean, double* squares) {
    const __m128d zero = _mm_setzero_pd(), m = _mm_loadu_pd(mean);
    __m128d s = _mm_loadu_pd(squares);
    auto add = [&](__m128d v) {
        const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(v, v), zero);
        const __m128d dev = _mm_sub_pd(v, m);
        s = _mm_add_pd(s, _mm_and_pd(finite, _mm_mul_pd(dev, dev)));
    };
    each_lane_pair(a, a + w, w, add);
    _mm_storeu_pd(squares, s);
}
#endif

// The sums of rows [r0, r1) of the batch at `batch`, w particles wide.
void batch_values(const double* batch, std::size_t w, std::size_t r0, std::size_t r1,
                  double* sum, double* count) {
    std::size_t r = r0;
#if PFLIK_ORDER_ROW_PAIRS
    for (; r + 2 <= r1; r += 2) add_value_pair(batch + r * w, w, sum + r, count + r);
#endif
    for (; r < r1; ++r) add_values(batch + r * w, w, sum[r], count[r]);
}

void batch_squares(const double* batch, std::size_t w, std::size_t r0, std::size_t r1,
                   const double* mean, double* squares) {
    std::size_t r = r0;
#if PFLIK_ORDER_ROW_PAIRS
    for (; r + 2 <= r1; r += 2) add_square_pair(batch + r * w, w, mean + r, squares + r);
#endif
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
