/*
 * Orders the particles of a cloud along the Hilbert curve, or by value when there is one
 * coordinate. The moments of each coordinate place its values in cells, keys turns the cells into
 * one key per particle, sort ranks the particles by key into order_, and refine reorders those
 * whose shortened keys tie. Each step reads member buffers that the one before it filled, so the
 * sequence in order_cloud is required; set_moments can take the place of moments. Rows and
 * particles are handled in ranges, and each thread index has its own slice of cells_.
 */
#include "order/hilbert_order.hpp"

#include "order/curve.hpp"
#include "order/fixed_tables.hpp"
#include "order/moments.hpp"
#include "util/checked_size.hpp"
#include "util/storage_list.hpp"

namespace pflik::detail {

// The buffers of HilbertOrder(n, d, threads), each with its count.
template <class F>
void HilbertOrder::each(const Sizes& sizes, F&& f) {
    using I = std::int64_t;
    const std::size_t n = sizes.n, d = sizes.d;
    const unsigned b = key_bits(d);
    const bool curve = d >= 2;
    // True for d = 2, 3 and 4, whose 32, 21 and 16 bits exceed the table's 12. From d = 5 on, 64 /
    // 5 = 12 bits fit and the refinement buffers get length 0.
    const bool refined = curve && hilbert_bits(d) > b;
    const std::size_t words = hilbert_words(d);
    const I N = static_cast<I>(n), D = static_cast<I>(d);
    // One block of D * kKeyGroup cells per thread; keys finds its block from the thread index,
    // which must be below sizes.threads.
    const I cells = checked_mul(checked_mul(D, static_cast<I>(kKeyGroup)),
                                static_cast<I>(sizes.threads));
    f(&HilbertOrder::mean_, D, "coordinate means");
    f(&HilbertOrder::scale_, D, "coordinate scales");
    f(&HilbertOrder::squares_, D, "coordinate scales");
    f(&HilbertOrder::factor_, D, "coordinate scales");
    f(&HilbertOrder::kind_, D, "coordinate scales");
    f(&HilbertOrder::cells_, curve ? cells : 0, "Hilbert cells");
    f(&HilbertOrder::keys_, checked_mul(N, static_cast<I>(words)), "Hilbert keys");
    f(&HilbertOrder::order_, N, "Hilbert order");
    f(&HilbertOrder::spare_, N, "Hilbert order");
    // Sized for all n particles; refine reuses both for its runs, which are no longer than n.
    f(&HilbertOrder::pairs_, static_cast<I>(key_sort_pairs(n, words)), "Hilbert order");
    f(&HilbertOrder::counts_, static_cast<I>(key_sort_counts(n, words)), "Hilbert order");
    f(&HilbertOrder::full_keys_, refined ? N : 0, "Hilbert keys");
    f(&HilbertOrder::run_order_, refined ? N : 0, "Hilbert order");
    f(&HilbertOrder::run_members_, refined ? N : 0, "Hilbert order");
    f(&HilbertOrder::full_cells_, refined ? D : 0, "Hilbert cells");
}

unsigned HilbertOrder::key_bits(std::size_t d) { return detail::key_bits(d); }

std::int64_t HilbertOrder::bytes(std::size_t n, std::size_t d, std::size_t threads) {
    return listed_bytes<HilbertOrder>(Sizes{n, d, threads});
}

HilbertOrder::HilbertOrder(std::size_t n, std::size_t d, std::size_t threads)
    : n_(n), d_(d), words_(hilbert_words(d)), b_(key_bits(d)), full_b_(hilbert_bits(d)) {
    acquire_listed(*this, Sizes{n, d, threads});
    // The copied table still points to the shared static arrays, so the thresholds and buckets are
    // not duplicated.
    if (d >= 2) table_ = fixed_cell_table(b_);
    // Above 64 coordinates a key has several words and bit_keys builds it without a table.
    if (d >= 2 && d <= 64) spread_bits_ = fixed_bit_spread(d);
}

// Keeps the factor and kind of each row, so that group_keys need not divide and classify again for
// every group. They must be renewed whenever mean_ or scale_ changes.
void HilbertOrder::prepare_rows(std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
        const CellRow row = table_.row(mean_[r], scale_[r]);
        factor_[r] = row.factor;
        kind_[r] = row.kind;
    }
}

void HilbertOrder::moments(const CloudView& cloud, std::size_t r0, std::size_t r1) {
    // Keys of fewer than two coordinates use no cells, hence no moments.
    if (d_ < 2) return;
    coordinate_moments(cloud, r0, r1, mean_.data(), scale_.data(), squares_.data());
    prepare_rows(r0, r1);
}

void HilbertOrder::set_moments(const double* mean, const double* scale) {
    for (std::size_t r = 0; r < d_; ++r) mean_[r] = mean[r];
    for (std::size_t r = 0; r < d_; ++r) scale_[r] = scale[r];
    if (d_ >= 2) prepare_rows(0, d_);
}

void HilbertOrder::group_keys(const CloudView& cloud, std::size_t j0, std::size_t g,
                              std::uint16_t* cells) {
    constexpr std::size_t G = kKeyGroup;
    // A short group repeats its last particle; only its g keys are kept.
    const double* base[G];
    std::size_t step[G];
    for (std::size_t p = 0; p < G; ++p) {
        // Needs g >= 1, as g - 1 would wrap. With g = 3, lanes 3 to 15 all read particle j0 + 2,
        // so nothing past the range is touched.
        const std::size_t j = j0 + (p < g ? p : g - 1);
        base[p] = cloud.particle(j);
        step[p] = cloud.step(j);
    }
    for (std::size_t r = 0; r < d_; ++r) {
        double x[G];
        // Gathers coordinate r across the particles, whatever the stride of each, into the row
        // that the table expects.
        for (std::size_t p = 0; p < G; ++p) x[p] = base[p][r * step[p]];
        const CellRow row{mean_[r], scale_[r], factor_[r], static_cast<CellRow::Kind>(kind_[r])};
        table_.cells(row, x, cells + r * G);
    }
    transform_group(cells, d_, b_);
    // A particle's keys sit at its own index, so disjoint ranges write disjoint words.
    std::uint64_t* const keys = keys_.data() + j0 * words_;
    if (words_ == 1) {
        spread_bits_.keys(cells, g, keys);
    } else {
        bit_keys(cells, d_, g, keys);
    }
}

void HilbertOrder::keys(const CloudView& cloud, std::size_t begin, std::size_t end,
                        std::size_t thread) {
    const std::size_t d = d_;
    std::uint64_t* const keys = keys_.data();
    if (d < 2) {
        for (std::size_t j = begin; j < end; ++j)
            keys[j] = d == 1 ? value_key(*cloud.particle(j)) : 0;
        return;
    }
    for (std::size_t j0 = begin; j0 < end; j0 += kKeyGroup) {
        // A range of 40 particles gives groups of 16, 16 and 8.
        const std::size_t g = end - j0 < kKeyGroup ? end - j0 : kKeyGroup;
        group_keys(cloud, j0, g, cells_.data() + thread * d * kKeyGroup);
    }
}

void HilbertOrder::sort() {
    sort_by_keys(n_, words_, keys_.data(), order_.data(), spare_.data(), pairs_.data(),
                 counts_.data());
}

void HilbertOrder::refine(const CloudView& cloud) {
    // Where the bit counts differ d is at most 4, so a key is one word and the comparisons of
    // coarse below see all of it.
    if (d_ < 2 || full_b_ == b_) return;
    // The keys so far are the top b_ levels of the curve: the index of the
    // cells' top b_ bits (floor(2^b_ g) is floor(2^full_b_ g) without its
    // low bits, and a level of the transform changes only the bits below
    // it). Particles that share them are ordered by their whole keys.
    const std::uint64_t* const coarse = keys_.data();
    std::int32_t* const order = order_.data();
    // Equal keys are adjacent after sort, so one pass finds the runs: keys 5, 5, 9 give a run of
    // two and a single particle, which is left alone.
    for (std::size_t i0 = 0; i0 < n_;) {
        std::size_t i1 = i0 + 1;
        while (i1 < n_ && coarse[order[i1]] == coarse[order[i0]]) ++i1;
        const std::size_t run = i1 - i0;
        if (run > 1) {
            for (std::size_t k = 0; k < run; ++k) {
                const std::int32_t j = order[i0 + k];
                // A copy, because the run's part of order is overwritten while it is permuted
                // below.
                run_members_[k] = j;
                const double* const x = cloud.particle(static_cast<std::size_t>(j));
                const std::size_t step = cloud.step(static_cast<std::size_t>(j));
                for (std::size_t r = 0; r < d_; ++r)
                    full_cells_[r] = hilbert_cell(x[r * step], mean_[r], scale_[r], full_b_);
                // hilbert_index overwrites full_cells_, so the cells are computed afresh for each
                // particle. The full key has d_ * full_b_ <= 64 bits and fits one word.
                hilbert_index(full_cells_.data(), d_, full_b_, full_keys_.data() + k);
            }
            // Stable: the run holds its particles in increasing index.
            sort_by_keys(run, 1, full_keys_.data(), run_order_.data(), spare_.data(),
                         pairs_.data(), counts_.data());
            // run_order_ holds positions within the run, not particles: members 4, 9, 12 with
            // positions 2, 0, 1 become 12, 4, 9.
            for (std::size_t k = 0; k < run; ++k)
                order[i0 + k] = run_members_[static_cast<std::size_t>(run_order_[k])];
        }
        i0 = i1;
    }
}

// The whole sequence on one thread, using block 0 of cells_. When ranges are split instead, every
// row must be prepared before keys starts, and every key written before sort.
void HilbertOrder::order_cloud(const CloudView& cloud) {
    moments(cloud, 0, d_);
    keys(cloud, 0, n_, 0);
    sort();
    refine(cloud);
}

}  // namespace pflik::detail
