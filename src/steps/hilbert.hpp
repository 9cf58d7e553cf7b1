// The order of a cloud along a Hilbert curve, for resampling in that order.
//
// For a cloud of n particles with d = n_vars coordinates x(r, j):
//
// 1. Each coordinate r is standardised by its moments over the particles
//    where it is finite (n_r of them), every sum from 0.0 in increasing j:
//      m(r) = (sum_j x(r, j)) / n_r,
//      s(r) = sqrt((sum_j (x(r, j) - m(r))^2) / n_r).
//    With no finite value both are NaN.
// 2. With d = 1 the key is the value itself, in the order of doubles
//    (-0 equal to +0), NaN before every other value.
// 3. With d >= 2 each coordinate takes b = floor(64 / d) bits (b = 1 when
//    d > 64): its cell is floor(2^b g) with g = 1 / (1 + exp(-z)) and
//    z = (x(r, j) - m(r)) / s(r), limited to 2^b - 1. +Inf falls in the top
//    cell, -Inf and NaN in cell 0; a coordinate whose s(r) is 0 or NaN puts
//    every particle in cell 0. The key is the d*b-bit index of the cells on
//    the Hilbert curve of Skilling ("Programming the Hilbert curve", 2004):
//    the transposed coordinates of his AxestoTranspose, read from the top
//    bit of the first coordinate to the last bit of the last one.
//        d    1   2   3   4   5   6   7   8  ...  16  ...  32  33..64  >64
//        b   (64) 32  21  16  12  10   9   8  ...   4  ...   2     1     1
// 4. The order is the particles by key, ties in increasing j.
//
// Only the moments are sums over particles; keys are per particle, so
// they may be computed in any order and on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "steps/cloud_view.hpp"
#include "util/buffer.hpp"

namespace pflik::detail {

// Bits per coordinate and 64-bit words per key for d coordinates.
unsigned hilbert_bits(std::size_t d);
std::size_t hilbert_words(std::size_t d);

// m(r) and s(r) of step 1 for the coordinates [r0, r1); squares is
// scratch indexed as they are.
void coordinate_moments(const CloudView& cloud, std::size_t r0, std::size_t r1, double* mean,
                        double* scale, double* squares);

// The cell of step 3 of x for a coordinate of moments m and s, with b bits:
// the exact logistic, one value at a time.
std::uint32_t hilbert_cell(double x, double m, double s, unsigned b);

// The Hilbert index of the cells (d values of b bits each, overwritten)
// into words (hilbert_words(d) of them, the most significant first):
// Skilling's transform and the bits read out, one particle at a time.
void hilbert_index(std::uint32_t* cells, std::size_t d, unsigned b, std::uint64_t* words);

// order(0..n) = 0..n-1 sorted by their keys (`words` words each, the
// most significant first, at keys + j * words), ties in increasing index.
// spare is scratch of n values. With one word, pairs (2 * n values) and
// counts (sort_counts(n) values) are scratch too, else they may be null.
struct KeyIndex {
    std::uint64_t key;
    std::uint64_t index;
};
std::size_t sort_counts(std::size_t n);
void sort_by_keys(std::size_t n, std::size_t words, const std::uint64_t* keys,
                  std::int32_t* order, std::int32_t* spare, KeyIndex* pairs,
                  std::uint32_t* counts);

// The storage of ordering one cloud after another and its phases. The keys
// are those of hilbert_cell and hilbert_index, computed a group of
// particles at a time: the cells of up to kTableBits bits by a table of
// the standardised value (the logistic only near a cell's edge), the
// transform over the group's particles at once, the bits spread by tables.
class HilbertOrder {
public:
    // Particles whose keys are computed together.
    static constexpr std::size_t kGroup = 16;
    // The most bits per coordinate whose cells come from the table.
    static constexpr unsigned kTableBits = 12;

    // Bytes that HilbertOrder(n, d, threads) acquires, or -1 when that
    // does not fit in 64 bits.
    static std::int64_t bytes(std::size_t n, std::size_t d, std::size_t threads);

    HilbertOrder(std::size_t n, std::size_t d, std::size_t threads);

    // The phases, for a driver that shares them among threads: the
    // moments of rows [r0, r1), the keys of particles [begin, end) on
    // thread `thread`, then the sort and its refinement. With more than
    // kTableBits bits per coordinate (d = 2..4) the keys and the sort take
    // the curve's top kTableBits levels (cells from the table, no exp), and
    // refine() orders the particles that share those by their whole keys:
    // the same order as sorting by the whole keys.
    void moments(const CloudView& cloud, std::size_t r0, std::size_t r1);
    void keys(const CloudView& cloud, std::size_t begin, std::size_t end, std::size_t thread);
    void sort();
    void refine(const CloudView& cloud);

    // All phases on the calling thread.
    void order_cloud(const CloudView& cloud);

    // The moments of every row given instead of computed, for keys().
    void set_moments(const double* mean, const double* scale);

    // Bits per coordinate of the keys that keys() computes: hilbert_bits(d),
    // at most kTableBits.
    static unsigned key_bits(std::size_t d);

    // The keys of the last keys() calls, hilbert_words(d) words a particle
    // (with key_bits(d) bits per coordinate).
    const std::uint64_t* key_words() const { return keys_.data(); }

    // The order of the last cloud: particle order()[i] is the i-th along
    // the curve.
    const std::int32_t* order() const { return order_.data(); }

private:
    // How the cells of a coordinate are found: all 0 (no positive scale),
    // by the table, by the thresholds alone (a scale too small or large for
    // the table's product).
    enum Kind : std::uint8_t { kZero, kTable, kThresholds };
    void prepare_rows(std::size_t r0, std::size_t r1);
    template <class Cell>
    void group_keys(const CloudView& cloud, std::size_t j0, std::size_t g, Cell* cells) ;
    template <class Cell>
    void cells_of_row(std::size_t r, const double* x, Cell* cells) const;

    std::size_t n_, d_, words_;
    unsigned b_, full_b_;
    unsigned chunk_bits_ = 0, chunks_ = 0;
    double slope_ = 0.0, offset_ = 0.0, last_bucket_ = 0.0, margin_ = 0.0;
    Buffer<double> mean_;
    Buffer<double> scale_;
    Buffer<double> squares_;
    Buffer<double> factor_;
    Buffer<std::uint8_t> kind_;
    Buffer<double> thresholds_;
    Buffer<std::uint16_t> buckets_;
    Buffer<std::uint64_t> spread_;
    Buffer<std::uint16_t> cells_;
    Buffer<std::uint64_t> keys_;
    Buffer<std::int32_t> order_;
    Buffer<std::int32_t> spare_;
    Buffer<KeyIndex> pairs_;
    Buffer<std::uint32_t> counts_;
    Buffer<std::uint64_t> full_keys_;
    Buffer<std::int32_t> run_order_;
    Buffer<std::int32_t> run_members_;
    Buffer<std::uint32_t> full_cells_;
};

}  // namespace pflik::detail
