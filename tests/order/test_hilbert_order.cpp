// HilbertOrder: its cells and grouped keys against the one-particle
// definition, and its order in every layout.
#include "order/hilbert_order.hpp"
#include "order/clouds.hpp"
#include "order/curve.hpp"
#include "order/moments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

using pflik::detail::CloudView;
using pflik::detail::hilbert_bits;
using pflik::detail::hilbert_cell;
using pflik::detail::hilbert_index;
using pflik::detail::hilbert_words;
using pflik::detail::HilbertOrder;
using pflik::test::batched_layout;
using pflik::test::Cloud;
using pflik::test::index_of;
using pflik::test::kInf;
using pflik::test::kNaN;

// With two coordinates the cells are floor(2^32 g) of the logistic of the
// standardised values: the extremes, NaN and a coordinate without spread;
// HilbertOrder's keys of a one-particle cloud take their top bits.
TEST(HilbertKeys, CellsOfStandardisedCoordinates) {
    // Coordinate 0 varies; coordinate 1 is constant (scale 0: cell 0 for all).
    const double mean[2] = {1.0, 5.0};
    const double scale[2] = {2.0, 0.0};
    struct Case {
        double x;
        std::uint32_t cell;
    };
    const double top = 4294967296.0;
    auto cell = [&](double x) {
        const double g = 1.0 / (1.0 + std::exp(-((x - 1.0) / 2.0)));
        const double q = std::floor(g * top);
        return q >= top ? 4294967295u : static_cast<std::uint32_t>(q);
    };
    const Case cases[] = {{1.0, 2147483648u},  {kInf, 4294967295u}, {-kInf, 0u},   {kNaN, 0u},
                          {1e300, 4294967295u}, {-1e300, 0u},        {3.0, cell(3.0)},
                          {-2.5, cell(-2.5)}};
    for (const Case& c : cases) {
        EXPECT_EQ(hilbert_cell(c.x, mean[0], scale[0], 32), c.cell) << c.x;
        EXPECT_EQ(hilbert_cell(c.x, mean[1], scale[1], 32), 0u) << c.x;
        const Cloud cloud{1, 2, {c.x, 7.0}};
        HilbertOrder h(1, 2, 1);
        h.set_moments(mean, scale);
        h.keys(cloud.view(), 0, 1, 0);
        // The keys take the top key_bits(2) bits of each cell.
        const unsigned k = HilbertOrder::key_bits(2);
        EXPECT_EQ(h.key_words()[0], index_of({c.cell >> (32 - k), 0u}, k)) << c.x;
    }
}

// With one coordinate the order is by value: -Inf first after NaN, -0 and
// +0 tie (particle order), +Inf last.
TEST(HilbertOrder, OneCoordinateSortsByValue) {
    const Cloud cloud{8, 1, {3.0, -0.0, kNaN, -kInf, 0.0, kInf, -1e-300, 2.0}};
    HilbertOrder h(cloud.n, 1, 1);
    h.order_cloud(cloud.view());
    const std::vector<std::int32_t> want = {2, 3, 6, 1, 4, 7, 0, 5};
    EXPECT_EQ(std::vector<std::int32_t>(h.order(), h.order() + 8), want);
}

// The batched layout gives the same order as the plain one for the same
// particles: keys are read through the view.
TEST(HilbertOrder, BatchedLayoutGivesThePlainOrder) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal;
    for (std::size_t lanes : {2u, 4u, 8u}) {
        for (std::size_t n : {1u, 7u, 64u, 101u}) {
            const std::size_t d = 5;
            Cloud plain{n, d, std::vector<double>(n * d)};
            for (auto& v : plain.x) v = normal(rng);
            const std::vector<double> batched = batched_layout(plain, lanes);
            const CloudView view{batched.data(), n, d, lanes};
            HilbertOrder a(n, d, 1), b(n, d, 1);
            a.order_cloud(plain.view());
            b.order_cloud(view);
            EXPECT_EQ(std::vector<std::int32_t>(a.order(), a.order() + n),
                      std::vector<std::int32_t>(b.order(), b.order() + n))
                << "lanes " << lanes << ", n " << n;
        }
    }
}

// A cloud of n particles for rows of the given moments: normal values,
// NaN, +-Inf, the mean, and half of them a few ulps from an edge between
// cells of b bits (counted in near_edges).
Cloud cloud_near_edges(std::mt19937_64& rng, std::size_t n, const std::vector<double>& mean,
                       const std::vector<double>& scale, unsigned b, std::size_t& near_edges) {
    std::normal_distribution<double> normal;
    const std::size_t d = mean.size();
    Cloud plain{n, d, std::vector<double>(n * d)};
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t r = 0; r < d; ++r) {
            const std::uint64_t u = rng() % 40;
            double v = mean[r] + scale[r] * normal(rng) * 2.0;
            if (u == 0) v = kNaN;
            if (u == 1) v = kInf;
            if (u == 2) v = -kInf;
            if (u == 3) v = mean[r];
            if (u >= 20) {
                // Next to the edge between cells c - 1 and c, where
                // z = (x - m) / s crosses t(c) = ln(c / (2^b - c)).
                const double cells = std::ldexp(1.0, static_cast<int>(b));
                const double c = static_cast<double>(1 + rng() % (static_cast<std::uint64_t>(cells) - 1));
                v = mean[r] + scale[r] * std::log(c / (cells - c));
                for (std::uint64_t step = rng() % 7; step > 0; --step)
                    v = std::nextafter(v, (u & 1) != 0 ? kInf : -kInf);
                ++near_edges;
            }
            plain.x[j * d + r] = v;
        }
    }
    return plain;
}

// HilbertOrder's keys, a group of particles at a time through the cell
// table, equal the definition particle by particle (hilbert_cell, then
// hilbert_index) with key_bits(d) bits for d = 2..70: random values,
// values a few ulps from every cell's edge m + s t(k), NaN, +-Inf, and rows
// of zero, NaN, tiny, huge and infinite scale, in the plain and batched
// layouts and for clouds that end in a short group.
TEST(HilbertKeys, GroupedKeysEqualTheDefinition) {
    std::mt19937_64 rng(23);
    std::normal_distribution<double> normal;
    std::size_t near_edges = 0;
    for (std::size_t d = 2; d <= 70; ++d) {
        // The keys' bits per coordinate: all of them from d = 5 on, the
        // top levels of the curve below (refine() adds the rest).
        const unsigned b = HilbertOrder::key_bits(d);
        const std::size_t W = hilbert_words(d);
        const std::size_t n = 16 * 9 + d % 13;
        std::vector<double> mean(d), scale(d);
        for (std::size_t r = 0; r < d; ++r) {
            mean[r] = normal(rng) * 10.0;
            scale[r] = std::exp(normal(rng));
        }
        const double special[] = {0.0, kNaN, std::ldexp(1.0, -1000), std::ldexp(1.0, 1000), kInf};
        for (std::size_t k = 0; k < 5 && k < d; ++k) scale[(k * 7 + d) % d] = special[k];
        if (d > 6) mean[(d + 3) % d] = std::ldexp(1.0, 1020);
        const Cloud plain = cloud_near_edges(rng, n, mean, scale, b, near_edges);
        for (std::size_t lanes : {1u, 4u}) {
            const std::vector<double> x = lanes == 1 ? plain.x : batched_layout(plain, lanes);
            const CloudView view{x.data(), n, d, lanes};
            HilbertOrder h(n, d, 2);
            h.set_moments(mean.data(), scale.data());
            // Two threads' scratch, chunks that split groups.
            h.keys(view, 0, n / 3, 0);
            h.keys(view, n / 3, n, 1);
            for (std::size_t j = 0; j < n; ++j) {
                std::vector<std::uint32_t> cells(d);
                for (std::size_t r = 0; r < d; ++r)
                    cells[r] = hilbert_cell(plain.x[j * d + r], mean[r], scale[r], b);
                std::vector<std::uint64_t> want(W);
                hilbert_index(cells.data(), d, b, want.data());
                for (std::size_t w = 0; w < W; ++w)
                    ASSERT_EQ(h.key_words()[j * W + w], want[w])
                        << "d " << d << ", lanes " << lanes << ", particle " << j << ", word " << w;
            }
        }
    }
    EXPECT_GT(near_edges, 10000u);
}

// With more bits per coordinate than the keys take (d = 2..4), the order
// after refine() is the stable sort by the whole keys of the definition:
// clouds with ties in the top levels (values a few ulps apart, repeated
// particles, a row without spread) and values next to the cells' edges.
TEST(HilbertOrder, RefinedOrderIsTheSortByTheWholeKeys) {
    std::mt19937_64 rng(41);
    std::normal_distribution<double> normal;
    for (std::size_t d : {2u, 3u, 4u}) {
        const unsigned b = hilbert_bits(d);
        ASSERT_GT(b, HilbertOrder::key_bits(d));
        for (std::size_t n : {1u, 2u, 17u, 300u, 2000u}) {
            Cloud plain{n, d, std::vector<double>(n * d)};
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t r = 0; r < d; ++r) {
                    const std::uint64_t u = rng() % 10;
                    double v = normal(rng);
                    if (u == 0 && j > 0) v = plain.x[(j - 1) * d + r];  // repeats
                    if (u == 1) v = 0.25 + std::ldexp(static_cast<double>(rng() % 8), -45);
                    if (u == 2) v = kNaN;
                    plain.x[j * d + r] = v;
                }
                if (d == 4) plain.x[j * d + 3] = 1.5;  // no spread: cell 0 for all
            }
            for (std::size_t lanes : {1u, 4u}) {
                const std::vector<double> x = lanes == 1 ? plain.x : batched_layout(plain, lanes);
                const CloudView view{x.data(), n, d, lanes};
                HilbertOrder h(n, d, 1);
                h.order_cloud(view);
                // The definition: moments, whole cells, whole keys, a stable sort.
                std::vector<double> mean(d), scale(d), squares(d);
                pflik::detail::coordinate_moments(plain.view(), 0, d, mean.data(), scale.data(),
                                                  squares.data());
                std::vector<std::uint64_t> key(n);
                for (std::size_t j = 0; j < n; ++j) {
                    std::vector<std::uint32_t> cells(d);
                    for (std::size_t r = 0; r < d; ++r)
                        cells[r] = hilbert_cell(plain.x[j * d + r], mean[r], scale[r], b);
                    hilbert_index(cells.data(), d, b, &key[j]);
                }
                std::vector<std::int32_t> want(n);
                std::iota(want.begin(), want.end(), 0);
                std::stable_sort(want.begin(), want.end(),
                                 [&](std::int32_t a, std::int32_t c) { return key[a] < key[c]; });
                EXPECT_EQ(std::vector<std::int32_t>(h.order(), h.order() + n), want)
                    << "d " << d << ", n " << n << ", lanes " << lanes;
            }
        }
    }
}

}  // namespace
