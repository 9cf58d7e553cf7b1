// The stable order of n items by keys of one or more 64-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pflik::detail {

// A one-word key and the item it belongs to: the scratch of the one-word
// sort.
struct KeyIndex {
    std::uint64_t key;
    std::uint64_t index;
};

// The scratch sort_by_keys takes for n keys of `words` words: pairs
// (KeyIndex values) and counts (uint32 values), each 0 with several words.
std::size_t key_sort_pairs(std::size_t n, std::size_t words);
std::size_t key_sort_counts(std::size_t n, std::size_t words);

// order(0..n) = 0..n-1 sorted by their keys (`words` words each, the most
// significant first, at keys + j * words), compared as unsigned integers,
// ties in increasing index. spare is scratch of n values; pairs and counts
// hold key_sort_pairs(n, words) and key_sort_counts(n, words) values (may
// be null where those are 0). n = 0 writes nothing.
//
// One word: a counting sort of (key, index) pairs by the keys' top
// differing bits into about n buckets, then each bucket by an insertion
// sort when small, else by a least-significant-digit radix sort of its
// remaining bits. Several words: a least-significant-digit radix sort of
// the indices, 8 bits at a time from the last word's low bits up. Both
// skip the digits that all keys share.
void sort_by_keys(std::size_t n, std::size_t words, const std::uint64_t* keys,
                  std::int32_t* order, std::int32_t* spare, KeyIndex* pairs,
                  std::uint32_t* counts);

}  // namespace pflik::detail
