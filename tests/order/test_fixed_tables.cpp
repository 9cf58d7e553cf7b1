// The process's shared tables: the same cells and keys as tables built
// for the occasion, within their static bounds, and built once however
// many threads ask first.
#include "order/fixed_tables.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "order/clouds.hpp"

namespace {

using pflik::detail::BitSpread;
using pflik::detail::CellTable;
using pflik::detail::fixed_bit_spread;
using pflik::detail::fixed_cell_table;
using pflik::detail::hilbert_bits;
using pflik::detail::key_bits;
using pflik::detail::kKeyGroup;
using pflik::test::kInf;
using pflik::test::kNaN;

// Threads that ask for a table first at the same moment all get the one
// table, whole (under ThreadSanitizer, a race would be reported). First
// in this file, before the other tests have built the tables.
TEST(FixedTables, ThreadsAskingFirstShareOneTable) {
    const std::size_t d = 7;
    const unsigned b = key_bits(d);
    std::vector<const CellTable*> tables(8);
    std::vector<const BitSpread*> spreads(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tables.size(); ++i)
        threads.emplace_back([&, i] {
            tables[i] = &fixed_cell_table(b);
            spreads[i] = &fixed_bit_spread(d);
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 1; i < tables.size(); ++i) {
        EXPECT_EQ(tables[i], tables[0]);
        EXPECT_EQ(spreads[i], spreads[0]);
    }
}

// The bound of the static buckets covers every table, with the margin
// that a rounding of the bucket count may take.
TEST(FixedTables, BucketsFitTheirStaticBound) {
    for (unsigned b = 1; b <= CellTable::kMaxBits; ++b)
        EXPECT_LE(CellTable::bucket_count(b) + 2, CellTable::bucket_bound(b)) << b;
}

// The bits of the keys: all of the curve's from d = 5 on, the table's 12
// below, one beyond 64 coordinates.
TEST(FixedTables, KeyBitsAreTheCurvesUpToTheTables) {
    for (std::size_t d : {2u, 3u, 4u, 5u, 6u, 16u, 64u, 65u, 200u}) {
        const unsigned want = hilbert_bits(d) < 12 ? hilbert_bits(d) : 12;
        EXPECT_EQ(key_bits(d), want) << d;
    }
}

// Cells and spread keys of the shared tables equal those of tables built
// here, for every bit count and shape they serve.
TEST(FixedTables, SharedTablesEqualFreshOnes) {
    std::mt19937_64 rng(31);
    std::normal_distribution<double> normal;
    for (unsigned b = 1; b <= CellTable::kMaxBits; ++b) {
        std::vector<double> t(CellTable::threshold_count(b));
        std::vector<std::uint16_t> buckets(CellTable::bucket_count(b));
        const CellTable fresh(b, t.data(), buckets.data());
        const CellTable& shared = fixed_cell_table(b);
        EXPECT_EQ(&shared, &fixed_cell_table(b)) << b;
        for (int group = 0; group < 100; ++group) {
            double x[kKeyGroup];
            for (double& v : x) v = normal(rng) * 4.0;
            x[0] = kNaN;
            x[1] = kInf;
            std::uint16_t a[kKeyGroup], c[kKeyGroup];
            fresh.cells(fresh.row(0.5, 1.5), x, a);
            shared.cells(shared.row(0.5, 1.5), x, c);
            for (std::size_t p = 0; p < kKeyGroup; ++p) ASSERT_EQ(a[p], c[p]) << b << " " << x[p];
        }
    }
    for (std::size_t d = 2; d <= 64; ++d) {
        const unsigned b = key_bits(d);
        std::vector<std::uint64_t> table(BitSpread::words(d, b));
        const BitSpread fresh(d, b, table.data());
        std::vector<std::uint16_t> cells(d * kKeyGroup);
        for (auto& c : cells) c = static_cast<std::uint16_t>(rng() & ((1u << b) - 1));
        std::uint64_t a[kKeyGroup], c[kKeyGroup];
        fresh.keys(cells.data(), kKeyGroup, a);
        fixed_bit_spread(d).keys(cells.data(), kKeyGroup, c);
        for (std::size_t p = 0; p < kKeyGroup; ++p) ASSERT_EQ(a[p], c[p]) << d;
    }
}

}  // namespace
