/*
 * Turns a period's log weights into weights and their sum, mapping chunks across the pool while
 * the calling thread alone adds up.
 */
#include "batched/weighing.hpp"

#include <cmath>
#include <limits>

namespace pflik::detail {

double largest(const double* values, std::size_t begin, std::size_t end) {
    double m = -std::numeric_limits<double>::infinity();
    for (std::size_t i = begin; i < end; ++i)
        if (values[i] > m) m = values[i];
    return m;
}

double weigh(ChunkScheduler& scheduler, const Chunks& chunks, const double* chunk_max,
             double* log_weights, double* weights, double* shift) {
    const double m = largest(chunk_max, 0, chunks.count);
    double s = 0.0;
    scheduler.ordered_reduce(
        [&](std::size_t c) {
            for (std::size_t i = chunks.begin(c); i < chunks.end(c); ++i) {
                // The largest becomes 0 and its weight 1, so -1000 and -1001 give 1 and about
                // 0.368 instead of both underflowing.
                log_weights[i] = log_weights[i] - m;
                weights[i] = std::exp(log_weights[i]);
            }
        },
        [&](std::size_t c) {
            // Adding particle by particle, without chunk subtotals, keeps the rounding independent
            // of chunk size and thread count.
            for (std::size_t i = chunks.begin(c); i < chunks.end(c); ++i) s = s + weights[i];
        });
    *shift = m;
    return s;
}

}  // namespace pflik::detail
