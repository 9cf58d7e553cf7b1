// The stable sort by keys of one and several words.
#include "util/key_sort.hpp"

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

using pflik::detail::key_sort_counts;
using pflik::detail::key_sort_pairs;
using pflik::detail::KeyIndex;
using pflik::detail::sort_by_keys;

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
                // The scratch exactly as large as the sort asks.
                std::vector<KeyIndex> pairs(key_sort_pairs(n, words));
                std::vector<std::uint32_t> counts(key_sort_counts(n, words));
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

}  // namespace
