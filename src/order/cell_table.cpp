#include "order/cell_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pflik::detail {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The shape of the table of b bits: reach = ln(2^b - 1) + 1 beyond the
// outermost thresholds, slope = min(2^(b + 4), floor(kBucketBudget /
// reach)) buckets per unit of z, offset = ceil(reach * slope), and
// 2 * offset + 1 buckets.
struct BucketShape {
    double slope = 0.0, offset = 0.0;
    std::size_t count = 0;
};

BucketShape bucket_shape(unsigned b) {
    const double reach = std::log(std::ldexp(1.0, static_cast<int>(b)) - 1.0) + 1.0;
    BucketShape shape;
    shape.slope = std::min(std::ldexp(1.0, static_cast<int>(b) + 4),
                           std::floor(CellTable::kBucketBudget / reach));
    shape.offset = std::ceil(reach * shape.slope);
    shape.count = static_cast<std::size_t>(2.0 * shape.offset) + 1;
    return shape;
}

// t(k) = ln(k / (2^b - k)) for k = 1 .. 2^b - 1, t(0) = -Inf, t(2^b) = +Inf.
void cell_thresholds(unsigned b, double* t) {
    const std::uint32_t cells = std::uint32_t{1} << b;
    t[0] = -kInf;
    for (std::uint32_t k = 1; k < cells; ++k)
        t[k] = std::log(static_cast<double>(k) / static_cast<double>(cells - k));
    t[cells] = kInf;
}

}  // namespace

std::uint32_t hilbert_cell(double x, double m, double s, unsigned b) {
    // floor(2^b / (1 + exp(-(x - m) / s))), the top cell for values that
    // round to 2^b, cell 0 for NaN and for a scale that is not positive.
    // 2^b exactly (b <= 32), without a call.
    const double cells = static_cast<double>(std::uint64_t{1} << b);
    if (!(s > 0.0)) return 0;
    const double z = (x - m) / s;
    const double g = 1.0 / (1.0 + std::exp(-z));
    if (!(g > 0.0)) return 0;
    const double q = std::floor(g * cells);
    return q >= cells ? static_cast<std::uint32_t>(cells - 1.0) : static_cast<std::uint32_t>(q);
}

std::size_t CellTable::bucket_count(unsigned b) { return bucket_shape(b).count; }

CellTable::CellTable(unsigned b, double* t, std::uint16_t* buckets)
    : b_(b), margin_(std::ldexp(1.0, static_cast<int>(b) - kMarginBits)), t_(t),
      buckets_(buckets) {
    const std::size_t cells = std::size_t{1} << b;
    cell_thresholds(b, t);
    const BucketShape shape = bucket_shape(b);
    slope_ = shape.slope;
    offset_ = shape.offset;
    last_bucket_ = static_cast<double>(shape.count - 1);
    // Bucket k's range of z, [(k - offset) / slope, (k + 1 - offset) /
    // slope) (the first and last unbounded), widened by the guard.
    const double guard = kBucketGuard + margin_;
    for (std::size_t k = 0; k < shape.count; ++k) {
        const double lo = k == 0 ? -kInf : (static_cast<double>(k) - offset_) / slope_ - guard;
        const double hi = k + 1 == shape.count
                              ? kInf
                              : (static_cast<double>(k + 1) - offset_) / slope_ + guard;
        const std::size_t below =
            static_cast<std::size_t>(std::lower_bound(t + 1, t + cells, lo) - (t + 1));
        const std::size_t upto =
            static_cast<std::size_t>(std::upper_bound(t + 1, t + cells, hi) - (t + 1));
        buckets[k] = static_cast<std::uint16_t>(below | (below != upto ? kNearEdge : 0u));
    }
}

CellRow CellTable::row(double m, double s) const {
    CellRow row;
    row.mean = m;
    row.scale = s;
    if (!(s > 0.0)) {
        row.kind = CellRow::kZero;
    } else if (std::isfinite(m) && s >= kScaleLow && s <= kScaleHigh) {
        row.kind = CellRow::kTable;
        row.factor = slope_ / s;
    } else {
        row.kind = CellRow::kThresholds;
    }
    return row;
}

// The cell of z = (x - m) / s by the thresholds, walking up from cell c,
// t(c) <= z; within margin of a threshold, and for NaN, the logistic's.
std::uint32_t CellTable::cell_from(double x, const CellRow& row, std::uint32_t c) const {
    const double z = (x - row.mean) / row.scale;
    while (z >= t_[c + 1]) ++c;
    if (z - t_[c] > margin_ && t_[c + 1] - z > margin_) return c;
    return hilbert_cell(x, row.mean, row.scale, b_);
}

// The same by a binary search over all thresholds.
std::uint32_t CellTable::cell_by_search(double x, const CellRow& row) const {
    const double z = (x - row.mean) / row.scale;
    std::uint32_t c = 0;
    for (std::uint32_t step = std::uint32_t{1} << (b_ - 1); step > 0; step >>= 1)
        c += z >= t_[c + step] ? step : 0u;
    if (z - t_[c] > margin_ && t_[c + 1] - z > margin_) return c;
    return hilbert_cell(x, row.mean, row.scale, b_);
}

void CellTable::cells(const CellRow& row, const double* x, std::uint16_t* out) const {
    constexpr std::size_t G = kKeyGroup;
    if (row.kind == CellRow::kZero) {
        for (std::size_t p = 0; p < G; ++p) out[p] = 0;
        return;
    }
    if (row.kind == CellRow::kThresholds) {
        for (std::size_t p = 0; p < G; ++p)
            out[p] = static_cast<std::uint16_t>(cell_by_search(x[p], row));
        return;
    }
    const double a = row.factor, m = row.mean, offset = offset_, last = last_bucket_;
    std::int32_t k[G];
    for (std::size_t p = 0; p < G; ++p) {
        // NaN goes to bucket 0 (the comparison fails), as to cell 0.
        double u = (x[p] - m) * a + offset;
        u = u > 0.0 ? u : 0.0;
        u = u < last ? u : last;
        k[p] = static_cast<std::int32_t>(u);
    }
    unsigned near = 0;
    for (std::size_t p = 0; p < G; ++p) {
        const std::uint16_t c = buckets_[k[p]];
        near |= c;
        out[p] = c;
    }
    if ((near & kNearEdge) == 0) return;
    for (std::size_t p = 0; p < G; ++p)
        if ((out[p] & kNearEdge) != 0)
            out[p] = static_cast<std::uint16_t>(
                cell_from(x[p], row, static_cast<std::uint32_t>(out[p] & (kNearEdge - 1u))));
}

}  // namespace pflik::detail
