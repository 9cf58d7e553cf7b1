// The cells of standardised coordinates: the logistic's cells on both
// sides of an edge, and the table's cells against the logistic for every
// bit count the table serves.
#include "order/cell_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "order/clouds.hpp"

namespace {

using pflik::detail::CellRow;
using pflik::detail::CellTable;
using pflik::detail::hilbert_cell;
using pflik::detail::kKeyGroup;
using pflik::test::kInf;
using pflik::test::kNaN;

// The cells near an edge really straddle it: the logistic's cells of
// values a few ulps apart around m + s t(c) differ, so the tests of
// values next to an edge meet both sides of it.
TEST(HilbertCell, ValuesNextToAnEdgeFallInBothCells) {
    for (unsigned b : {2u, 4u, 8u, 12u}) {
        const double cells = std::ldexp(1.0, static_cast<int>(b));
        const double c = cells / 2 + 1;
        const double edge = std::log(c / (cells - c));
        const std::uint32_t below = hilbert_cell(std::nextafter(edge, -kInf) - 1e-12, 0.0, 1.0, b);
        const std::uint32_t above = hilbert_cell(std::nextafter(edge, kInf) + 1e-12, 0.0, 1.0, b);
        EXPECT_EQ(below + 1, above) << b;
        EXPECT_EQ(above, static_cast<std::uint32_t>(c)) << b;
    }
}

// How each row's cells are found: the table for ordinary moments, the
// thresholds for a scale or mean beyond the table's product, none
// without a positive scale.
TEST(CellTable, RowsChooseTheirWay) {
    std::vector<double> t(CellTable::threshold_count(4));
    std::vector<std::uint16_t> buckets(CellTable::bucket_count(4));
    const CellTable table(4, t.data(), buckets.data());
    struct Case {
        double m, s;
        CellRow::Kind kind;
    };
    const Case cases[] = {{0.0, 1.0, CellRow::kTable},        {-3.0, 0x1p-900, CellRow::kTable},
                          {2.0, 0x1p900, CellRow::kTable},    {0.0, 0x1p-901, CellRow::kThresholds},
                          {0.0, 0x1p901, CellRow::kThresholds}, {kInf, 1.0, CellRow::kThresholds},
                          {1.0, kInf, CellRow::kThresholds},  {0.0, 0.0, CellRow::kZero},
                          {0.0, -1.0, CellRow::kZero},        {kNaN, kNaN, CellRow::kZero}};
    for (const Case& c : cases) {
        EXPECT_EQ(table.row(c.m, c.s).kind, c.kind) << c.m << " " << c.s;
    }
}

// table.cells equals hilbert_cell value by value for b = 1..kMaxBits:
// random values, values a few ulps from every edge m + s t(k), NaN,
// +-Inf, the mean itself, and rows of every kind. The table stays within
// about 2^15 entries.
TEST(CellTable, CellsAreTheLogistics) {
    std::mt19937_64 rng(29);
    std::normal_distribution<double> normal;
    std::size_t near_edges = 0;
    for (unsigned b = 1; b <= CellTable::kMaxBits; ++b) {
        std::vector<double> t(CellTable::threshold_count(b));
        std::vector<std::uint16_t> buckets(CellTable::bucket_count(b));
        ASSERT_LE(buckets.size(), 32769u) << b;
        const CellTable table(b, t.data(), buckets.data());
        const double rows[][2] = {{0.0, 1.0},    {3.5, 0.01},  {-20.0, 7.0}, {0.0, 0x1p-1000},
                                  {1.0, 0x1p1000}, {0x1p1020, 2.0}, {0.0, 0.0},  {0.0, kNaN}};
        for (const auto& ms : rows) {
            const double m = ms[0], s = ms[1];
            const CellRow row = table.row(m, s);
            for (int group = 0; group < 200; ++group) {
                double x[kKeyGroup];
                for (double& v : x) {
                    const std::uint64_t u = rng() % 16;
                    const double cells = std::ldexp(1.0, static_cast<int>(b));
                    v = m + s * normal(rng) * 3.0;
                    if (u == 0) v = kNaN;
                    if (u == 1) v = (rng() & 1) != 0 ? kInf : -kInf;
                    if (u == 2) v = m;
                    if (u >= 8 && std::isfinite(s) && s > 0.0) {
                        // Next to the edge between cells c - 1 and c.
                        const double c = static_cast<double>(1 + rng() % (static_cast<std::uint64_t>(cells) - 1));
                        v = m + s * std::log(c / (cells - c));
                        for (std::uint64_t step = rng() % 7; step > 0; --step)
                            v = std::nextafter(v, (u & 1) != 0 ? kInf : -kInf);
                        ++near_edges;
                    }
                }
                std::uint16_t out[kKeyGroup];
                table.cells(row, x, out);
                for (std::size_t p = 0; p < kKeyGroup; ++p)
                    ASSERT_EQ(out[p], hilbert_cell(x[p], m, s, b))
                        << "b " << b << ", m " << m << ", s " << s << ", x " << x[p];
            }
        }
    }
    EXPECT_GT(near_edges, 50000u);
}

}  // namespace
