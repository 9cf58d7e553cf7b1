#include "util/key_sort.hpp"

#include <cstring>
#include <utility>

namespace pflik::detail {
namespace {

using Pair = KeyIndex;

// Buckets no larger than this are sorted by insertion.
constexpr std::size_t kInsertionLimit = 32;

void insertion_sort(Pair* a, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const Pair v = a[i];
        std::size_t j = i;
        for (; j > 0 && a[j - 1].key > v.key; --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

// count[0..256) holds how many of n keys have each value of a digit; turns
// it into the first position of each value, or returns false (count left
// as it is) when all n keys share one value, a pass that moves nothing.
bool digit_starts(std::size_t* count, std::size_t n) {
    for (std::size_t c = 0; c < 256; ++c)
        if (count[c] == n) return false;
    std::size_t start = 0;
    for (std::size_t c = 0; c < 256; ++c) {
        const std::size_t k = count[c];
        count[c] = start;
        start += k;
    }
    return true;
}

// Stable radix sort of a[0..n) by bits [0, bits) of the keys, 8 at a time,
// skipping the digits all keys share; the result in a, spare of n pairs.
void radix_sort(Pair* a, Pair* spare, std::size_t n, unsigned bits) {
    Pair* from = a;
    Pair* to = spare;
    std::size_t count[256];
    for (unsigned shift = 0; shift < bits; shift += 8) {
        for (std::size_t c = 0; c < 256; ++c) count[c] = 0;
        for (std::size_t i = 0; i < n; ++i) ++count[(from[i].key >> shift) & 255u];
        if (!digit_starts(count, n)) continue;
        for (std::size_t i = 0; i < n; ++i) to[count[(from[i].key >> shift) & 255u]++] = from[i];
        std::swap(from, to);
    }
    if (from != a) std::memcpy(a, from, n * sizeof(Pair));
}

// Bits of the first counting sort's buckets: 8 to 16, about log2(n).
unsigned bucket_bits(std::size_t n) {
    unsigned bits = 8;
    while (bits < 16 && (std::size_t{1} << bits) < n) ++bits;
    return bits;
}

void sort_one_word(std::size_t n, const std::uint64_t* __restrict keys,
                   std::int32_t* __restrict order, Pair* __restrict a, Pair* __restrict spare,
                   std::uint32_t* __restrict count) {
    std::uint64_t differ = 0;
    for (std::size_t j = 0; j < n; ++j) differ |= keys[j] ^ keys[0];
    if (differ == 0) {
        for (std::size_t j = 0; j < n; ++j) order[j] = static_cast<std::int32_t>(j);
        return;
    }
    unsigned top = 63;
    while ((differ >> top) == 0) --top;
    const unsigned D = bucket_bits(n);
    const unsigned shift = top + 1 > D ? top + 1 - D : 0;
    const std::size_t buckets = std::size_t{1} << D;
    const std::uint64_t mask = buckets - 1;
    for (std::size_t c = 0; c <= buckets; ++c) count[c] = 0;
    for (std::size_t j = 0; j < n; ++j) ++count[((keys[j] >> shift) & mask) + 1];
    for (std::size_t c = 1; c <= buckets; ++c) count[c] += count[c - 1];
    // count[c] is the start of bucket c; the scatter moves it to the end.
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t c = (keys[j] >> shift) & mask;
        a[count[c]++] = Pair{keys[j], j};
    }
    std::size_t begin = 0;
    for (std::size_t c = 0; c < buckets; ++c) {
        const std::size_t end = count[c];
        const std::size_t size = end - begin;
        if (size > kInsertionLimit) radix_sort(a + begin, spare + begin, size, shift);
        else if (size > 1) insertion_sort(a + begin, size);
        begin = end;
    }
    for (std::size_t j = 0; j < n; ++j) order[j] = static_cast<std::int32_t>(a[j].index);
}

void sort_words(std::size_t n, std::size_t words, const std::uint64_t* keys,
                std::int32_t* order, std::int32_t* spare) {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::int32_t>(i);
    std::int32_t* from = order;
    std::int32_t* to = spare;
    std::size_t count[256];
    for (std::size_t w = words; w-- > 0;) {
        for (unsigned shift = 0; shift < 64; shift += 8) {
            for (std::size_t c = 0; c < 256; ++c) count[c] = 0;
            for (std::size_t j = 0; j < n; ++j) ++count[(keys[j * words + w] >> shift) & 255u];
            if (!digit_starts(count, n)) continue;
            for (std::size_t i = 0; i < n; ++i) {
                const std::int32_t j = from[i];
                const std::size_t digit =
                    (keys[static_cast<std::size_t>(j) * words + w] >> shift) & 255u;
                to[count[digit]++] = j;
            }
            std::swap(from, to);
        }
    }
    if (from != order)
        for (std::size_t i = 0; i < n; ++i) order[i] = from[i];
}

}  // namespace

std::size_t key_sort_pairs(std::size_t n, std::size_t words) { return words == 1 ? 2 * n : 0; }

std::size_t key_sort_counts(std::size_t n, std::size_t words) {
    return words == 1 ? (std::size_t{1} << bucket_bits(n)) + 1 : 0;
}

void sort_by_keys(std::size_t n, std::size_t words, const std::uint64_t* keys,
                  std::int32_t* order, std::int32_t* spare, KeyIndex* pairs,
                  std::uint32_t* counts) {
    if (n == 0) return;
    if (words == 1) {
        sort_one_word(n, keys, order, pairs, pairs + n, counts);
    } else {
        sort_words(n, words, keys, order, spare);
    }
}

}  // namespace pflik::detail
