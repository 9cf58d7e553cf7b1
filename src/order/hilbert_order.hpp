// The order of a cloud along a Hilbert curve, for resampling in that order.
//
// For a cloud of n particles with d = n_vars coordinates x(r, j):
//
// 1. Each coordinate r is standardised by its moments m(r) and s(r) over
//    the particles where it is finite (order/moments.hpp).
// 2. With d = 1 the key is the value itself, in the order of doubles
//    (order/curve.hpp, value_key).
// 3. With d >= 2 each coordinate takes b = hilbert_bits(d) bits: its cell
//    is floor(2^b g) of the logistic g of (x(r, j) - m(r)) / s(r)
//    (order/cell_table.hpp, hilbert_cell), and the key is the index of the
//    cells on the Hilbert curve (order/curve.hpp, hilbert_index).
// 4. The order is the particles by key, ties in increasing j.
//
// Only the moments are sums over particles; keys are per particle, so
// they may be computed in any order and on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "order/cell_table.hpp"
#include "order/group_keys.hpp"
#include "steps/cloud_view.hpp"
#include "util/buffer.hpp"
#include "util/key_sort.hpp"

namespace pflik::detail {

// The storage of ordering one cloud after another and its phases. The keys
// are those of hilbert_cell and hilbert_index, computed kKeyGroup
// particles at a time: the cells by CellTable, the transform over the
// group at once, the bits spread by BitSpread.
class HilbertOrder {
public:
    // Bytes that HilbertOrder(n, d, threads) acquires, or -1 when that
    // does not fit in 64 bits.
    static std::int64_t bytes(std::size_t n, std::size_t d, std::size_t threads);

    // The one list of its buffers (util/storage_list.hpp) for n particles
    // of d coordinates keyed on `threads` threads.
    struct Sizes {
        std::size_t n, d, threads;
    };
    template <class F>
    static void each(const Sizes& sizes, F&& f);

    HilbertOrder(std::size_t n, std::size_t d, std::size_t threads);

    // The phases, for a driver that shares them among threads: the
    // moments of rows [r0, r1), the keys of particles [begin, end) on
    // thread `thread` (< threads), then the sort and its refinement. With
    // more than CellTable::kMaxBits bits per coordinate (d = 2..4) the keys
    // and the sort take the curve's top kMaxBits levels (cells from the
    // table, no exp), and refine() orders the particles that share those
    // by their whole keys: the same order as sorting by the whole keys.
    void moments(const CloudView& cloud, std::size_t r0, std::size_t r1);
    void keys(const CloudView& cloud, std::size_t begin, std::size_t end, std::size_t thread);
    void sort();
    void refine(const CloudView& cloud);

    // All phases on the calling thread.
    void order_cloud(const CloudView& cloud);

    // The moments of every row given instead of computed, for keys().
    void set_moments(const double* mean, const double* scale);

    // Bits per coordinate of the keys that keys() computes: hilbert_bits(d),
    // at most CellTable::kMaxBits.
    static unsigned key_bits(std::size_t d);

    // The keys of the last keys() calls, hilbert_words(d) words a particle
    // (with key_bits(d) bits per coordinate).
    const std::uint64_t* key_words() const { return keys_.data(); }

    // The order of the last cloud: particle order()[i] is the i-th along
    // the curve.
    const std::int32_t* order() const { return order_.data(); }

private:
    void prepare_rows(std::size_t r0, std::size_t r1);
    void group_keys(const CloudView& cloud, std::size_t j0, std::size_t g, std::uint16_t* cells);

    std::size_t n_, d_, words_;
    unsigned b_, full_b_;
    Buffer<double> mean_;
    Buffer<double> scale_;
    Buffer<double> squares_;
    Buffer<double> factor_;
    Buffer<std::uint8_t> kind_;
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
    // The process's tables of this shape (order/fixed_tables.hpp).
    CellTable table_;
    BitSpread spread_bits_;
};

}  // namespace pflik::detail
