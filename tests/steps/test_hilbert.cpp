// The Hilbert order: the curve's index, the cells of a standardised
// coordinate, the moments, the stable sort, and the grouped keys of
// HilbertOrder against the one-particle definition.
#include "steps/hilbert.hpp"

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
using pflik::detail::coordinate_moments;
using pflik::detail::hilbert_bits;
using pflik::detail::hilbert_cell;
using pflik::detail::hilbert_index;
using pflik::detail::hilbert_words;
using pflik::detail::KeyIndex;
using pflik::detail::HilbertOrder;
using pflik::detail::sort_by_keys;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t index_of(std::vector<std::uint32_t> cells, unsigned b) {
    std::uint64_t key = 0;
    hilbert_index(cells.data(), cells.size(), b, &key);
    return key;
}

// Every cell of the d-dimensional grid of b bits per side, visited in the
// order of its index: each index from 0 to 2^(d b) - 1 is taken once, and
// consecutive cells are neighbours (one coordinate differs by one), which
// is what makes the curve a Hilbert curve.
TEST(HilbertIndex, VisitsEveryCellOnceAndStepsToANeighbour) {
    struct Grid {
        std::size_t d;
        unsigned b;
    };
    for (const Grid g : {Grid{2, 1}, Grid{2, 2}, Grid{2, 3}, Grid{2, 5}, Grid{3, 1}, Grid{3, 2},
                         Grid{3, 3}, Grid{4, 2}, Grid{5, 2}}) {
        const std::size_t side = std::size_t{1} << g.b;
        std::size_t cells = 1;
        for (std::size_t i = 0; i < g.d; ++i) cells *= side;
        std::vector<std::vector<std::uint32_t>> at(cells);
        for (std::size_t c = 0; c < cells; ++c) {
            std::vector<std::uint32_t> x(g.d);
            std::size_t rest = c;
            for (std::size_t i = 0; i < g.d; ++i, rest /= side) x[i] = static_cast<std::uint32_t>(rest % side);
            const std::uint64_t h = index_of(x, g.b);
            ASSERT_LT(h, cells) << "d " << g.d << ", b " << g.b;
            ASSERT_TRUE(at[h].empty()) << "index " << h << " taken twice, d " << g.d << ", b " << g.b;
            at[h] = x;
        }
        for (std::size_t h = 0; h + 1 < cells; ++h) {
            int distance = 0;
            for (std::size_t i = 0; i < g.d; ++i)
                distance += std::abs(static_cast<int>(at[h][i]) - static_cast<int>(at[h + 1][i]));
            ASSERT_EQ(distance, 1) << "indices " << h << " and " << h + 1 << ", d " << g.d
                                   << ", b " << g.b;
        }
    }
}

// The bits per coordinate fill at most 64 bits, at least one per
// coordinate, and the words hold all of them.
TEST(HilbertIndex, BitsAndWordsFollowTheCoordinates) {
    struct Row {
        std::size_t d;
        unsigned b;
        std::size_t words;
    };
    for (const Row r : {Row{2, 32, 1}, Row{3, 21, 1}, Row{16, 4, 1}, Row{33, 1, 1}, Row{64, 1, 1},
                        Row{65, 1, 2}, Row{128, 1, 2}, Row{129, 1, 3}}) {
        EXPECT_EQ(hilbert_bits(r.d), r.b) << r.d;
        EXPECT_EQ(hilbert_words(r.d), r.words) << r.d;
    }
}

// Beyond 64 coordinates the index spans several words: with one bit per
// coordinate, the top coordinate's bit alone decides the first word's top
// bit, and the same cells give the same multi-word index as their first
// 64 bits in one word would if the rest are zero.
TEST(HilbertIndex, ManyCoordinatesSpanSeveralWords) {
    const std::size_t d = 70;
    std::vector<std::uint32_t> zero(d, 0);
    std::uint64_t w[2];
    hilbert_index(zero.data(), d, 1, w);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0u);
    // With b = 1 the index bits are the Gray code prefix xors of the
    // cells, coordinate 0 the most significant of the d bits.
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<std::uint32_t> x(d);
        for (auto& v : x) v = static_cast<std::uint32_t>(rng() & 1);
        std::vector<std::uint32_t> copy = x;
        hilbert_index(copy.data(), d, 1, w);
        std::uint64_t want[2] = {0, 0};
        std::uint32_t prefix = 0;
        for (std::size_t i = 0; i < d; ++i) {
            prefix ^= x[i];
            const std::size_t e = d - 1 - i;
            want[1 - e / 64] |= static_cast<std::uint64_t>(prefix) << (e % 64);
        }
        EXPECT_EQ(w[0], want[0]);
        EXPECT_EQ(w[1], want[1]);
    }
}

// A cloud of n particles with d rows, column-major (the plain layout).
struct Cloud {
    std::size_t n, d;
    std::vector<double> x;
    CloudView view() const { return CloudView{x.data(), n, d, 1}; }
};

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

// The moments skip values that are not finite; a row without a finite
// value has NaN moments, and all its particles share cell 0.
TEST(HilbertKeys, MomentsCountOnlyFiniteValues) {
    const Cloud cloud{4, 2, {1.0, kNaN, kInf, kNaN, 3.0, -kInf, 2.0, kNaN}};
    double mean[2], scale[2], squares[2];
    pflik::detail::coordinate_moments(cloud.view(), 0, 2, mean, scale, squares);
    EXPECT_EQ(mean[0], 2.0);
    EXPECT_EQ(scale[0], std::sqrt(2.0 / 3.0));
    EXPECT_TRUE(std::isnan(mean[1]));
    EXPECT_TRUE(std::isnan(scale[1]));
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

// The radix sort against std::stable_sort on keys of one and several
// words, with many ties and digits all keys share.
TEST(SortByKeys, MatchesAStableSort) {
    std::mt19937_64 rng(11);
    for (std::size_t words : {1u, 2u, 3u}) {
        for (std::size_t n : {0u, 1u, 2u, 5u, 256u, 1000u, 4097u, 70000u}) {
            for (int kind = 0; kind < 5; ++kind) {
                std::vector<std::uint64_t> keys(n * words);
                for (auto& k : keys) {
                    const std::uint64_t r = rng();
                    // Random, few distinct, shared digits, one cluster
                    // with a few far keys (buckets beyond an insertion
                    // sort's size), all equal.
                    k = kind == 0   ? r
                        : kind == 1 ? (r % 5) << 40
                        : kind == 2 ? r & 0xFF00FF
                        : kind == 3 ? (r % 97 == 0 ? r : (r & 0xFFFFF) | (std::uint64_t{7} << 50))
                                    : 42;
                }
                std::vector<std::int32_t> order(n), spare(n), want(n);
                std::vector<KeyIndex> pairs(2 * n);
                std::vector<std::uint32_t> counts(pflik::detail::sort_counts(n));
                std::iota(want.begin(), want.end(), 0);
                std::stable_sort(want.begin(), want.end(), [&](std::int32_t a, std::int32_t b) {
                    return std::lexicographical_compare(
                        keys.begin() + a * static_cast<std::ptrdiff_t>(words),
                        keys.begin() + (a + 1) * static_cast<std::ptrdiff_t>(words),
                        keys.begin() + b * static_cast<std::ptrdiff_t>(words),
                        keys.begin() + (b + 1) * static_cast<std::ptrdiff_t>(words));
                });
                sort_by_keys(n, words, keys.data(), order.data(), spare.data(), pairs.data(),
                             counts.data());
                EXPECT_EQ(order, want) << "words " << words << ", n " << n << ", kind " << kind;
            }
        }
    }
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
            std::vector<double> batched(n * d);
            const CloudView view{batched.data(), n, d, lanes};
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t r = 0; r < d; ++r)
                    const_cast<double*>(view.particle(j))[r * view.step(j)] = plain.x[j * d + r];
            HilbertOrder a(n, d, 1), b(n, d, 1);
            a.order_cloud(plain.view());
            b.order_cloud(view);
            EXPECT_EQ(std::vector<std::int32_t>(a.order(), a.order() + n),
                      std::vector<std::int32_t>(b.order(), b.order() + n))
                << "lanes " << lanes << ", n " << n;
        }
    }
}

// A cloud in the batched layout of `lanes` from the plain one.
std::vector<double> batched_layout(const Cloud& plain, std::size_t lanes) {
    std::vector<double> out(plain.n * plain.d);
    const CloudView view{out.data(), plain.n, plain.d, lanes};
    for (std::size_t j = 0; j < plain.n; ++j)
        for (std::size_t r = 0; r < plain.d; ++r)
            const_cast<double*>(view.particle(j))[r * view.step(j)] = plain.x[j * plain.d + r];
    return out;
}

// The moments of every layout are those of the definition summed in
// particle order over the finite values, bit for bit, with rows of
// infinities, NaN, -0 and values whose sum depends on the order.
TEST(HilbertKeys, MomentsOfEveryLayoutFollowTheDefinition) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal;
    for (std::size_t d : {1u, 2u, 5u, 16u}) {
        for (std::size_t n : {1u, 3u, 37u, 200u}) {
            Cloud plain{n, d, std::vector<double>(n * d)};
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t r = 0; r < d; ++r) {
                    const std::uint64_t u = rng() % 16;
                    double v = normal(rng) * std::ldexp(1.0, static_cast<int>(rng() % 60) - 30);
                    if (u == 0) v = kNaN;
                    if (u == 1) v = j % 2 == 0 ? kInf : -kInf;
                    if (u == 2) v = -0.0;
                    if (r == 1) v = kNaN;  // a row without a finite value
                    plain.x[j * d + r] = v;
                }
            }
            std::vector<double> want_m(d), want_s(d);
            for (std::size_t r = 0; r < d; ++r) {
                double sum = 0.0, count = 0.0, sq = 0.0;
                for (std::size_t j = 0; j < n; ++j) {
                    const double v = plain.x[j * d + r];
                    if (std::isfinite(v)) {
                        sum += v;
                        count += 1.0;
                    }
                }
                want_m[r] = sum / count;
                for (std::size_t j = 0; j < n; ++j) {
                    const double v = plain.x[j * d + r];
                    if (std::isfinite(v)) sq += (v - want_m[r]) * (v - want_m[r]);
                }
                want_s[r] = std::sqrt(sq / count);
            }
            for (std::size_t lanes : {1u, 2u, 3u, 4u, 8u}) {
                const std::vector<double> x = batched_layout(plain, lanes);
                std::vector<double> m(d), s(d), q(d);
                coordinate_moments(CloudView{x.data(), n, d, lanes}, 0, d, m.data(), s.data(),
                                   q.data());
                for (std::size_t r = 0; r < d; ++r) {
                    std::uint64_t a, b, c, e;
                    std::memcpy(&a, &m[r], 8);
                    std::memcpy(&b, &want_m[r], 8);
                    std::memcpy(&c, &s[r], 8);
                    std::memcpy(&e, &want_s[r], 8);
                    EXPECT_EQ(a, b) << "mean, d " << d << ", n " << n << ", lanes " << lanes << ", row " << r;
                    EXPECT_EQ(c, e) << "scale, d " << d << ", n " << n << ", lanes " << lanes << ", row " << r;
                }
            }
        }
    }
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
        Cloud plain{n, d, std::vector<double>(n * d)};
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t r = 0; r < d; ++r) {
                const std::uint64_t u = rng() % 40;
                double v = mean[r] + scale[r] * normal(rng) * 2.0;
                if (u == 0) v = kNaN;
                if (u == 1) v = kInf;
                if (u == 2) v = -kInf;
                if (u == 3) v = mean[r];
                if (u >= 20 && b <= 16) {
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

// The cells near an edge really straddle it: the logistic's cells of
// values a few ulps apart around m + s t(c) differ, so the test above
// meets both sides of edges.
TEST(HilbertKeys, ValuesNextToAnEdgeFallInBothCells) {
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
