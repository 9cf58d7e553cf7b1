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

// Particles whose indices are computed together, for their independent
// chains of operations.
constexpr std::size_t kHilbertGroup = 8;

// The cells of up to kThresholdBits bits per coordinate are found among
// the 2^b + 1 thresholds t(k) = ln(k / (2^b - k)) (t(0) = -Inf, t(2^b) =
// +Inf) that cell_thresholds writes, threshold_count(d) of them (0 when d
// has more bits per coordinate, or fewer than two coordinates): the same
// cells as the logistic gives, without an exp per coordinate.
constexpr unsigned kThresholdBits = 12;
std::size_t threshold_count(std::size_t d);
void cell_thresholds(unsigned b, double* t);

// The keys of particles [begin, end): hilbert_words(d) words each, the most
// significant first, at keys + j * words. cells is scratch of
// d * kHilbertGroup values; thresholds those of cell_thresholds, or null
// to compute every logistic.
void hilbert_keys(const CloudView& cloud, const double* mean, const double* scale,
                  std::size_t begin, std::size_t end, std::uint64_t* keys,
                  std::uint32_t* cells, const double* thresholds = nullptr);

// The Hilbert index of the cells (d values of b bits each, overwritten)
// into words (hilbert_words(d) of them, the most significant first).
void hilbert_index(std::uint32_t* cells, std::size_t d, unsigned b, std::uint64_t* words);

// The same for g particles at once: coordinate i of particle p at
// cells[i * g + p], its words at words + p * hilbert_words(d).
void hilbert_indices(std::uint32_t* cells, std::size_t d, unsigned b, std::size_t g,
                     std::uint64_t* words);

// order(0..n) = 0..n-1 sorted by their keys, ties in increasing index: a
// stable radix sort, 8 bits at a time from the least significant, that
// skips the digits all keys share. spare is scratch of n values.
void sort_by_keys(std::size_t n, std::size_t words, const std::uint64_t* keys,
                  std::int32_t* order, std::int32_t* spare);

// The storage of ordering one cloud after another and its phases.
class HilbertOrder {
public:
    // Bytes that HilbertOrder(n, d, threads) acquires, or -1 when that
    // does not fit in 64 bits.
    static std::int64_t bytes(std::size_t n, std::size_t d, std::size_t threads);

    HilbertOrder(std::size_t n, std::size_t d, std::size_t threads);

    // The phases, for a driver that shares them among threads: the
    // moments of rows [r0, r1), the keys of particles [begin, end) on
    // thread `thread`, then the sort.
    void moments(const CloudView& cloud, std::size_t r0, std::size_t r1);
    void keys(const CloudView& cloud, std::size_t begin, std::size_t end, std::size_t thread);
    void sort();

    // All phases on the calling thread.
    void order_cloud(const CloudView& cloud);

    // The order of the last cloud: particle order()[i] is the i-th along
    // the curve.
    const std::int32_t* order() const { return order_.data(); }

private:
    std::size_t n_, d_, words_;
    Buffer<double> mean_;
    Buffer<double> scale_;
    Buffer<double> squares_;
    Buffer<double> thresholds_;
    Buffer<std::uint32_t> cells_;
    Buffer<std::uint64_t> keys_;
    Buffer<std::int32_t> order_;
    Buffer<std::int32_t> spare_;
};

}  // namespace pflik::detail
