// The cell of a standardised coordinate, by its definition and by a table.
//
// With moments m and s (order/moments.hpp) and b bits, the cell of x is
// floor(2^b g), g = 1 / (1 + exp(-z)), z = (x - m) / s, limited to 2^b - 1:
// +Inf falls in the top cell, -Inf and NaN in cell 0, and a coordinate
// whose s is 0 or NaN puts every particle in cell 0. Equivalently the
// cell is the c with t(c) <= z < t(c + 1) for the thresholds
// t(k) = ln(k / (2^b - k)), t(0) = -Inf, t(2^b) = +Inf, where z is not
// near a threshold; CellTable finds the cell that way, a group of
// particles at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "order/group_keys.hpp"

namespace pflik::detail {

// The cell of x by the definition, the exact logistic, one value at a
// time (b <= 32).
std::uint32_t hilbert_cell(double x, double m, double s, unsigned b);

// One coordinate's moments and how its cells are found: all 0 (no positive
// scale), by the table, or by the thresholds alone (a mean or scale beyond
// the table's product).
struct CellRow {
    enum Kind : std::uint8_t { kZero, kTable, kThresholds };
    double mean = 0.0, scale = 0.0;
    // slope / scale, the table's factor (kTable only).
    double factor = 0.0;
    Kind kind = kZero;
};

// The cells of b <= kMaxBits bits through a table of the standardised
// value.
//
// Bucket k of the table (k = 0 .. 2 * offset) holds the z whose
// u = z * slope + offset, limited to [0, 2 * offset], has floor k; its
// entry is c, the count of thresholds t(1..2^b - 1) below the bucket, with
// the flag kNearEdge set when a threshold lies within kBucketGuard + margin
// of the bucket's range, margin = 2^(b - kMarginBits).
//
// Why an entry without the flag is the logistic's cell. The computed
// logistic and thresholds each lie within a few rounding errors of the
// exact logistic and its inverse, together less than 2^(b - 50) in z, so
// wherever z lies farther than margin from every threshold, floor(2^b g)
// is the c with t(c) <= z < t(c + 1) of the exact g. The u computed as
// (x - m) * (slope / s) + offset errs by less than 2^-45 in z where the
// buckets are bounded (|z| within reach, slope <= 2^(b + 4)) against the
// z = (x - m) / s of the thresholds, so every value of a bucket has its z
// within kBucketGuard = 2^-30 of the bucket's range: with no threshold
// within kBucketGuard + margin of it, all are farther than margin from
// every threshold and share the cell c. A flagged entry's c still has
// t(c) <= z, where the walk up the thresholds starts; within margin of a
// threshold, and for NaN, the logistic decides.
class CellTable {
public:
    // The most bits per coordinate whose cells come from the table: the
    // table holds about 2^15 entries at most (kBucketBudget).
    static constexpr unsigned kMaxBits = 12;
    // The flag of an entry near a threshold, above every cell count:
    // 2^kMaxBits - 1 < kNearEdge leaves the flag bit free.
    static constexpr std::uint16_t kNearEdge = 0x8000;
    static_assert((std::uint32_t{1} << kMaxBits) <= kNearEdge,
                  "the cells must leave the flag bit free");
    // margin = 2^(b - kMarginBits), more than the computed logistic's and
    // thresholds' error of 2^(b - 50) in z.
    static constexpr int kMarginBits = 40;
    // The widening of a bucket's range by the error of the computed u.
    static constexpr double kBucketGuard = 0x1p-30;
    // About half the table's entries: slope * reach <= kBucketBudget.
    static constexpr double kBucketBudget = 16384.0;
    // Scales for which slope / s is neither tiny nor huge.
    static constexpr double kScaleLow = 0x1p-900, kScaleHigh = 0x1p900;

    // The thresholds t(0..2^b) and the buckets of b bits (1 <= b <= kMaxBits).
    static constexpr std::size_t threshold_count(unsigned b) { return (std::size_t{1} << b) + 1; }
    static std::size_t bucket_count(unsigned b);
    // At least bucket_count(b): 2 * offset + 1 with offset = ceil(reach *
    // slope), reach * slope at most kBucketBudget and below
    // 2^(b + 4) (b + 1) (reach < b + 1), plus 2 for a product that rounds up.
    static constexpr std::size_t bucket_bound(unsigned b) {
        const std::size_t small = (std::size_t{1} << (b + 4)) * (b + 1);
        const std::size_t budget = static_cast<std::size_t>(kBucketBudget);
        return 2 * (small < budget ? small : budget) + 3;
    }

    CellTable() = default;
    // The table of b bits, written into `thresholds` and `buckets`
    // (threshold_count(b) and bucket_count(b) values), which the table
    // reads from then on.
    CellTable(unsigned b, double* thresholds, std::uint16_t* buckets);

    // The row of moments m and s: kZero unless s > 0; kTable for a finite m
    // and s in [kScaleLow, kScaleHigh]; else kThresholds.
    CellRow row(double m, double s) const;

    // out[p] = hilbert_cell(x[p], row.mean, row.scale, b) for kKeyGroup values.
    void cells(const CellRow& row, const double* x, std::uint16_t* out) const;

private:
    std::uint32_t cell_from(double x, const CellRow& row, std::uint32_t c) const;
    std::uint32_t cell_by_search(double x, const CellRow& row) const;

    unsigned b_ = 0;
    double slope_ = 0.0, offset_ = 0.0, last_bucket_ = 0.0, margin_ = 0.0;
    const double* t_ = nullptr;
    const std::uint16_t* buckets_ = nullptr;
};

}  // namespace pflik::detail
