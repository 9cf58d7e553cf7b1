#include "steps/hilbert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "util/checked_size.hpp"

namespace pflik::detail {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The key of a single coordinate: the value's bits made to sort as
// unsigned integers in the order of the doubles, NaN (0) first.
std::uint64_t value_key(double x) {
    if (x != x) return 0;
    if (x == 0.0) x = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Number of thresholds t(k) = ln(k / (2^b - k)) and each of them, t(0) =
// -Inf and t(2^b) = +Inf.
std::size_t threshold_count(std::size_t d, unsigned b) {
    return d >= 2 && b <= HilbertOrder::kTableBits ? (std::size_t{1} << b) + 1 : 0;
}

void cell_thresholds(unsigned b, double* t) {
    const std::uint32_t cells = std::uint32_t{1} << b;
    t[0] = -kInf;
    for (std::uint32_t k = 1; k < cells; ++k)
        t[k] = std::log(static_cast<double>(k) / static_cast<double>(cells - k));
    t[cells] = kInf;
}

// The table of cells by the standardised value z: bucket k of the
// 2 * offset + 1 holds the z whose u = z * slope + offset (limited to
// [0, 2 * offset]) has floor k, the slope being at most 2^(b + 4) buckets
// per unit and the table at most about 2^15 entries.
struct BucketShape {
    double slope = 0.0, offset = 0.0;
    std::size_t count = 0;
};

BucketShape bucket_shape(unsigned b) {
    const double reach = std::log(std::ldexp(1.0, static_cast<int>(b)) - 1.0) + 1.0;
    BucketShape shape;
    shape.slope = std::min(std::ldexp(1.0, static_cast<int>(b) + 4), std::floor(16384.0 / reach));
    shape.offset = std::ceil(reach * shape.slope);
    shape.count = static_cast<std::size_t>(2.0 * shape.offset) + 1;
    return shape;
}

std::size_t bucket_count(std::size_t d, unsigned b) {
    return threshold_count(d, b) > 0 ? bucket_shape(b).count : 0;
}

// The interleave spreads a coordinate's cell chunk by chunk, of up to 8
// bits each; one table of 2^chunk words per coordinate.
unsigned chunk_bits(unsigned b) { return b < 8 ? b : 8; }

std::size_t spread_count(std::size_t d, unsigned b) {
    if (d < 2 || d > 64) return 0;
    return d << chunk_bits(b);
}

// The cell of z = (x - m) / s by the thresholds, starting from cell c,
// t(c) <= z: the c with t(c) <= z < t(c + 1). That is the logistic's
// cell wherever z lies farther than margin = 2^(b - 40) from both: the
// computed logistic and thresholds err by less than 2^(b - 50) in z (both
// within a few rounding errors of the exact logistic and its inverse), so
// there floor(2^b g) is that of the exact g. Nearer, and for NaN, the
// logistic decides.
std::uint32_t cell_from(double x, double m, double s, unsigned b, const double* t, double margin,
                        std::uint32_t c) {
    const double z = (x - m) / s;
    while (z >= t[c + 1]) ++c;
    if (z - t[c] > margin && t[c + 1] - z > margin) return c;
    return hilbert_cell(x, m, s, b);
}

// The same by a binary search over all thresholds.
std::uint32_t cell_by_thresholds(double x, double m, double s, unsigned b, const double* t,
                                 double margin) {
    const double z = (x - m) / s;
    std::uint32_t c = 0;
    for (std::uint32_t step = std::uint32_t{1} << (b - 1); step > 0; step >>= 1)
        c += z >= t[c + step] ? step : 0u;
    if (z - t[c] > margin && t[c + 1] - z > margin) return c;
    return hilbert_cell(x, m, s, b);
}

// Skilling's transform and Gray encoding of the cells of G particles at
// once (coordinate i of particle p at X[i * G + p]), the same operations as
// hilbert_index without its branches: where bit q of coordinate i is set,
// invert the bits below it of coordinate 0, elsewhere exchange them with
// those of coordinate i. With GCC or Clang the group is one vector of the
// compiler's (mapped onto the target's registers), else an array.
#if defined(__GNUC__) || defined(__clang__)
template <class Cell, std::size_t G>
struct GroupVector {
    typedef Cell type __attribute__((vector_size(G * sizeof(Cell))));
};

template <class Cell, std::size_t G>
void transform_group(Cell* X, std::size_t d, unsigned b) {
    using V = typename GroupVector<Cell, G>::type;
    auto load = [X](std::size_t i, V& v) { std::memcpy(&v, X + i * G, sizeof v); };
    auto store = [X](std::size_t i, const V& v) { std::memcpy(X + i * G, &v, sizeof v); };
    V x0, xi;
    load(0, x0);
    for (unsigned q = b - 1; q >= 1; --q) {
        const Cell P = static_cast<Cell>((Cell{1} << q) - 1);
        x0 ^= P & (V{} - ((x0 >> q) & 1));
        for (std::size_t i = 1; i < d; ++i) {
            load(i, xi);
            const V set = P & (V{} - ((xi >> q) & 1));
            const V t = (x0 ^ xi) & (P ^ set);
            x0 ^= set ^ t;
            xi ^= t;
            store(i, xi);
        }
    }
    // Gray encode: each coordinate xor the previous one, then all xor t.
    V previous = x0;
    store(0, x0);
    for (std::size_t i = 1; i < d; ++i) {
        load(i, xi);
        previous ^= xi;
        store(i, previous);
    }
    V t{};
    for (unsigned q = b - 1; q >= 1; --q) {
        const Cell P = static_cast<Cell>((Cell{1} << q) - 1);
        t ^= P & (V{} - ((previous >> q) & 1));
    }
    for (std::size_t i = 0; i < d; ++i) {
        load(i, xi);
        store(i, xi ^ t);
    }
}
#else
template <class Cell, std::size_t G>
void transform_group(Cell* X, std::size_t d, unsigned b) {
    Cell x0[G];
    for (std::size_t p = 0; p < G; ++p) x0[p] = X[p];
    for (unsigned q = b - 1; q >= 1; --q) {
        const Cell P = static_cast<Cell>((Cell{1} << q) - 1);
        for (std::size_t p = 0; p < G; ++p)
            x0[p] = static_cast<Cell>(x0[p] ^ (P & (0u - ((x0[p] >> q) & 1u))));
        for (std::size_t i = 1; i < d; ++i) {
            Cell* const xi = X + i * G;
            for (std::size_t p = 0; p < G; ++p) {
                const Cell set = static_cast<Cell>(P & (0u - ((xi[p] >> q) & 1u)));
                const Cell t = static_cast<Cell>((x0[p] ^ xi[p]) & (P ^ set));
                x0[p] = static_cast<Cell>(x0[p] ^ set ^ t);
                xi[p] = static_cast<Cell>(xi[p] ^ t);
            }
        }
    }
    for (std::size_t p = 0; p < G; ++p) X[p] = x0[p];
    for (std::size_t i = 1; i < d; ++i)
        for (std::size_t p = 0; p < G; ++p)
            X[i * G + p] = static_cast<Cell>(X[i * G + p] ^ X[(i - 1) * G + p]);
    Cell t[G];
    const Cell* const last = X + (d - 1) * G;
    for (std::size_t p = 0; p < G; ++p) t[p] = 0;
    for (unsigned q = b - 1; q >= 1; --q) {
        const Cell P = static_cast<Cell>((Cell{1} << q) - 1);
        for (std::size_t p = 0; p < G; ++p)
            t[p] = static_cast<Cell>(t[p] ^ (P & (0u - ((last[p] >> q) & 1u))));
    }
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t p = 0; p < G; ++p) X[i * G + p] = static_cast<Cell>(X[i * G + p] ^ t[p]);
}
#endif

// The stable sort of one-word keys. The keys are spread by their top
// differing bits into buckets (a counting sort of (key, index) pairs);
// each bucket is then sorted by an insertion sort if small, else by a
// least-significant-digit radix sort of its remaining bits.
using Pair = KeyIndex;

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

constexpr std::size_t kInsertionLimit = 32;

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

// The stable least-significant-digit radix sort of keys of several words.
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

unsigned hilbert_bits(std::size_t d) {
    if (d == 0) return 0;
    return d <= 64 ? static_cast<unsigned>(64 / d) : 1u;
}

std::size_t hilbert_words(std::size_t d) { return d <= 64 ? 1 : (d + 63) / 64; }

std::uint32_t hilbert_cell(double x, double m, double s, unsigned b) {
    // floor(2^b / (1 + exp(-(x - m) / s))), the top cell for values that
    // round to 2^b, cell 0 for NaN and for a scale that is not positive.
    // 2^b exactly (b <= 32), without a call.
    const double cells = static_cast<double>(std::uint64_t{1} << b);
    if (!(s > 0.0)) return 0;
    const double z = (x - m) / s;
    const double g = 1.0 / (1.0 + std::exp(-z));
    if (!(g > 0.0)) return 0;
    const double q = std::floor(g * cells);
    return q >= cells ? static_cast<std::uint32_t>(cells - 1.0) : static_cast<std::uint32_t>(q);
}

namespace {

#if defined(__SSE2__) || defined(_M_X64)
// Calls add(v) for l = 0, 1, ..., w - 1 in turn, with v = (a[l], c[l]):
// lane l of two rows side by side in one register.
template <class Add>
inline void each_lane_pair(const double* a, const double* c, std::size_t w, Add& add) {
    std::size_t l = 0;
    for (; l + 2 <= w; l += 2) {
        const __m128d x = _mm_loadu_pd(a + l), y = _mm_loadu_pd(c + l);
        add(_mm_unpacklo_pd(x, y));
        add(_mm_unpackhi_pd(x, y));
    }
    if (l < w) add(_mm_loadh_pd(_mm_load_sd(a + l), c + l));
}
#endif

// The sums of the moments for rows [r0, r1) of the batch at `batch`, of w
// particles: sum(r) += x and count(r) += 1 where x is finite (v - v is 0),
// then sq(r) += (x - m(r))^2 there, each row's particles in order. A value
// that is not finite adds +0, which leaves a sum from +0 unchanged (it is
// never -0). With SSE2, two rows at a time: lane l of rows r and r + 1
// side by side in one register.
void add_values(const double* __restrict batch, std::size_t w, std::size_t r0, std::size_t r1,
                double* __restrict sum, double* __restrict count) {
    std::size_t r = r0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    for (; r + 2 <= r1; r += 2) {
        const double* const a = batch + r * w;
        const double* const c = a + w;
        __m128d s = _mm_loadu_pd(sum + r), k = _mm_loadu_pd(count + r);
        auto add = [&](__m128d v) {
            const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(v, v), zero);
            s = _mm_add_pd(s, _mm_and_pd(finite, v));
            k = _mm_add_pd(k, _mm_and_pd(finite, one));
        };
        each_lane_pair(a, c, w, add);
        _mm_storeu_pd(sum + r, s);
        _mm_storeu_pd(count + r, k);
    }
#endif
    for (; r < r1; ++r) {
        const double* const row = batch + r * w;
        double s = sum[r], k = count[r];
        for (std::size_t l = 0; l < w; ++l) {
            const double v = row[l];
            if (v - v == 0.0) {
                s = s + v;
                k = k + 1.0;
            }
        }
        sum[r] = s;
        count[r] = k;
    }
}

void add_squares(const double* __restrict batch, std::size_t w, std::size_t r0, std::size_t r1,
                 const double* __restrict mean, double* __restrict sq) {
    std::size_t r = r0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d zero = _mm_setzero_pd();
    for (; r + 2 <= r1; r += 2) {
        const double* const a = batch + r * w;
        const double* const c = a + w;
        const __m128d m = _mm_loadu_pd(mean + r);
        __m128d s = _mm_loadu_pd(sq + r);
        auto add = [&](__m128d v) {
            const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(v, v), zero);
            const __m128d dev = _mm_sub_pd(v, m);
            s = _mm_add_pd(s, _mm_and_pd(finite, _mm_mul_pd(dev, dev)));
        };
        each_lane_pair(a, c, w, add);
        _mm_storeu_pd(sq + r, s);
    }
#endif
    for (; r < r1; ++r) {
        const double* const row = batch + r * w;
        const double m = mean[r];
        double s = sq[r];
        for (std::size_t l = 0; l < w; ++l) {
            const double v = row[l];
            if (v - v == 0.0) {
                const double dev = v - m;
                s = s + dev * dev;
            }
        }
        sq[r] = s;
    }
}

}  // namespace

void coordinate_moments(const CloudView& cloud, std::size_t r0, std::size_t r1, double* mean,
                        double* scale, double* squares) {
    // Batch by batch (steps/cloud_view.hpp): row r of the batch at b holds
    // its w particles in order, so each row's terms still come in
    // increasing j. scale(r) holds the count n_r until its own sum
    // replaces it.
    const std::size_t n = cloud.particles, nv = cloud.n_vars, W = cloud.lanes;
    for (std::size_t r = r0; r < r1; ++r) mean[r] = 0.0;
    for (std::size_t r = r0; r < r1; ++r) scale[r] = 0.0;
    for (std::size_t b = 0; b < n; b += W)
        add_values(cloud.data + b * nv, n - b < W ? n - b : W, r0, r1, mean, scale);
    for (std::size_t r = r0; r < r1; ++r) mean[r] = mean[r] / scale[r];
    for (std::size_t r = r0; r < r1; ++r) squares[r] = 0.0;
    for (std::size_t b = 0; b < n; b += W)
        add_squares(cloud.data + b * nv, n - b < W ? n - b : W, r0, r1, mean, squares);
    for (std::size_t r = r0; r < r1; ++r) scale[r] = std::sqrt(squares[r] / scale[r]);
}

void hilbert_index(std::uint32_t* X, std::size_t d, unsigned b, std::uint64_t* words) {
    const std::size_t W = hilbert_words(d);
    for (std::size_t w = 0; w < W; ++w) words[w] = 0;
    if (d == 0 || b == 0) return;
    const std::uint32_t M = std::uint32_t{1} << (b - 1);
    // Inverse undo (Skilling's AxestoTranspose).
    for (std::uint32_t Q = M; Q > 1; Q >>= 1) {
        const std::uint32_t P = Q - 1;
        for (std::size_t i = 0; i < d; ++i) {
            if ((X[i] & Q) != 0) {
                X[0] ^= P;
            } else {
                const std::uint32_t t = (X[0] ^ X[i]) & P;
                X[0] ^= t;
                X[i] ^= t;
            }
        }
    }
    // Gray encode.
    for (std::size_t i = 1; i < d; ++i) X[i] ^= X[i - 1];
    std::uint32_t t = 0;
    for (std::uint32_t Q = M; Q > 1; Q >>= 1)
        if ((X[d - 1] & Q) != 0) t ^= Q - 1;
    for (std::size_t i = 0; i < d; ++i) X[i] ^= t;
    // Bit k of the index (k = 0 the most significant of its d * b bits),
    // bit b - 1 - k / d of coordinate k % d, has the value 2^e,
    // e = d * b - 1 - k, in the words' big integer.
    const std::size_t bits = d * b;
    std::size_t k = 0;
    for (unsigned q = b; q-- > 0;) {
        for (std::size_t i = 0; i < d; ++i, ++k) {
            const std::size_t e = bits - 1 - k;
            words[W - 1 - e / 64] |= static_cast<std::uint64_t>((X[i] >> q) & 1u) << (e % 64);
        }
    }
}

std::size_t sort_counts(std::size_t n) { return (std::size_t{1} << bucket_bits(n)) + 1; }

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

unsigned HilbertOrder::key_bits(std::size_t d) {
    const unsigned b = hilbert_bits(d);
    return b < kTableBits ? b : kTableBits;
}

std::int64_t HilbertOrder::bytes(std::size_t n, std::size_t d, std::size_t threads) {
    // Each buffer as util/buffer.hpp acquires it: its values and 64 bytes.
    auto buffer = [](std::int64_t values, std::int64_t size) {
        return checked_mul(checked_add(values, 64 / size), size);
    };
    const unsigned b = key_bits(d);
    const bool refined = d >= 2 && hilbert_bits(d) > b;
    const std::int64_t N = static_cast<std::int64_t>(n), D = static_cast<std::int64_t>(d);
    const std::int64_t W = static_cast<std::int64_t>(hilbert_words(d));
    const std::int64_t cells = checked_mul(checked_mul(D, static_cast<std::int64_t>(kGroup)),
                                           static_cast<std::int64_t>(threads));
    std::int64_t total = checked_mul(4, buffer(D, sizeof(double)));
    total = checked_add(total, buffer(D, sizeof(std::uint8_t)));
    total = checked_add(total, buffer(static_cast<std::int64_t>(threshold_count(d, b)), sizeof(double)));
    total = checked_add(total, buffer(static_cast<std::int64_t>(bucket_count(d, b)), sizeof(std::uint16_t)));
    total = checked_add(total, buffer(static_cast<std::int64_t>(spread_count(d, b)), sizeof(std::uint64_t)));
    total = checked_add(total, buffer(d >= 2 ? cells : 0, sizeof(std::uint16_t)));
    total = checked_add(total, buffer(checked_mul(N, W), sizeof(std::uint64_t)));
    total = checked_add(total, checked_mul(2, buffer(N, sizeof(std::int32_t))));
    total = checked_add(total, buffer(W == 1 ? checked_mul(2, N) : 0, sizeof(KeyIndex)));
    total = checked_add(total, buffer(W == 1 ? static_cast<std::int64_t>(sort_counts(n)) : 0,
                                      sizeof(std::uint32_t)));
    total = checked_add(total, buffer(refined ? N : 0, sizeof(std::uint64_t)));
    total = checked_add(total, checked_mul(2, buffer(refined ? N : 0, sizeof(std::int32_t))));
    total = checked_add(total, buffer(refined ? D : 0, sizeof(std::uint32_t)));
    return total;
}

HilbertOrder::HilbertOrder(std::size_t n, std::size_t d, std::size_t threads)
    : n_(n),
      d_(d),
      words_(hilbert_words(d)),
      b_(key_bits(d)),
      full_b_(hilbert_bits(d)),
      mean_(d, "coordinate means"),
      scale_(d, "coordinate scales"),
      squares_(d, "coordinate scales"),
      factor_(d, "coordinate scales"),
      kind_(d, "coordinate scales"),
      thresholds_(threshold_count(d, b_), "cell thresholds"),
      buckets_(bucket_count(d, b_), "cell table"),
      spread_(spread_count(d, b_), "Hilbert bit table"),
      cells_(d >= 2 ? d * kGroup * threads : 0, "Hilbert cells"),
      keys_(n * words_, "Hilbert keys"),
      order_(n, "Hilbert order"),
      spare_(n, "Hilbert order"),
      pairs_(words_ == 1 ? 2 * n : 0, "Hilbert order"),
      counts_(words_ == 1 ? sort_counts(n) : 0, "Hilbert order"),
      full_keys_(d >= 2 && full_b_ > b_ ? n : 0, "Hilbert keys"),
      run_order_(d >= 2 && full_b_ > b_ ? n : 0, "Hilbert order"),
      run_members_(d >= 2 && full_b_ > b_ ? n : 0, "Hilbert order"),
      full_cells_(d >= 2 && full_b_ > b_ ? d : 0, "Hilbert cells") {
    margin_ = std::ldexp(1.0, static_cast<int>(b_) - 40);
    if (threshold_count(d, b_) > 0) {
        const std::size_t cells = std::size_t{1} << b_;
        double* const t = thresholds_.data();
        cell_thresholds(b_, t);
        // Bucket k holds the computed z in [(k - offset) / slope, (k + 1 -
        // offset) / slope) (the first and last unbounded), up to 2^-30:
        // the product and sum that give u err by less than 2^-45 in z
        // where the buckets are bounded. Where no threshold lies within
        // 2^-30 + margin of that range, its cells are c, the count of
        // thresholds below it, by cell_from's argument; elsewhere the entry
        // is c with the top bit set, for cell_from to start from.
        const BucketShape shape = bucket_shape(b_);
        slope_ = shape.slope;
        offset_ = shape.offset;
        last_bucket_ = static_cast<double>(shape.count - 1);
        const double guard = std::ldexp(1.0, -30) + margin_;
        for (std::size_t k = 0; k < shape.count; ++k) {
            const double lo = k == 0 ? -kInf
                                     : (static_cast<double>(k) - offset_) / slope_ - guard;
            const double hi = k + 1 == shape.count
                                  ? kInf
                                  : (static_cast<double>(k + 1) - offset_) / slope_ + guard;
            const std::size_t below = static_cast<std::size_t>(
                std::lower_bound(t + 1, t + cells, lo) - (t + 1));
            const std::size_t upto = static_cast<std::size_t>(
                std::upper_bound(t + 1, t + cells, hi) - (t + 1));
            buckets_[k] = static_cast<std::uint16_t>(below | (below != upto ? 0x8000u : 0u));
        }
    }
    if (spread_count(d, b_) > 0) {
        // Bit q of coordinate i goes to bit q * d + d - 1 - i of the key;
        // the table of coordinate i spreads one chunk of chunk_bits_ bits,
        // chunk k of them shifted k * chunk_bits_ * d further.
        chunk_bits_ = chunk_bits(b_);
        chunks_ = (b_ + chunk_bits_ - 1) / chunk_bits_;
        const std::size_t entries = std::size_t{1} << chunk_bits_;
        for (std::size_t i = 0; i < d; ++i) {
            for (std::size_t v = 0; v < entries; ++v) {
                std::uint64_t word = 0;
                for (unsigned q = 0; q < chunk_bits_; ++q)
                    word |= static_cast<std::uint64_t>((v >> q) & 1u) << (q * d + d - 1 - i);
                spread_[i * entries + v] = word;
            }
        }
    }
}

void HilbertOrder::prepare_rows(std::size_t r0, std::size_t r1) {
    // The table's product u = (x - m) * (slope / s) + offset needs a
    // finite mean and a scale whose inverse is neither tiny nor huge.
    for (std::size_t r = r0; r < r1; ++r) {
        const double m = mean_[r], s = scale_[r];
        factor_[r] = 0.0;
        if (!(s > 0.0)) {
            kind_[r] = kZero;
        } else if (std::isfinite(m) && s >= std::ldexp(1.0, -900) && s <= std::ldexp(1.0, 900)) {
            kind_[r] = kTable;
            factor_[r] = slope_ / s;
        } else {
            kind_[r] = kThresholds;
        }
    }
}

void HilbertOrder::moments(const CloudView& cloud, std::size_t r0, std::size_t r1) {
    if (d_ < 2) return;
    coordinate_moments(cloud, r0, r1, mean_.data(), scale_.data(), squares_.data());
    prepare_rows(r0, r1);
}

void HilbertOrder::set_moments(const double* mean, const double* scale) {
    for (std::size_t r = 0; r < d_; ++r) mean_[r] = mean[r];
    for (std::size_t r = 0; r < d_; ++r) scale_[r] = scale[r];
    if (d_ >= 2) prepare_rows(0, d_);
}

template <class Cell>
void HilbertOrder::cells_of_row(std::size_t r, const double* x, Cell* out) const {
    constexpr std::size_t G = kGroup;
    const double m = mean_[r], s = scale_[r];
    switch (kind_[r]) {
    case kZero:
        for (std::size_t p = 0; p < G; ++p) out[p] = 0;
        return;
    case kTable: {
        const double a = factor_[r], offset = offset_, last = last_bucket_;
        std::int32_t k[G];
        for (std::size_t p = 0; p < G; ++p) {
            // NaN goes to bucket 0 (the comparison fails), as to cell 0.
            double u = (x[p] - m) * a + offset;
            u = u > 0.0 ? u : 0.0;
            u = u < last ? u : last;
            k[p] = static_cast<std::int32_t>(u);
        }
        const std::uint16_t* const table = buckets_.data();
        unsigned near = 0;
        for (std::size_t p = 0; p < G; ++p) {
            const std::uint16_t c = table[k[p]];
            near |= c;
            out[p] = static_cast<Cell>(c);
        }
        if ((near & 0x8000u) != 0) {
            for (std::size_t p = 0; p < G; ++p)
                if ((out[p] & 0x8000u) != 0)
                    out[p] = static_cast<Cell>(cell_from(x[p], m, s, b_, thresholds_.data(),
                                                         margin_, out[p] & 0x7FFFu));
        }
        return;
    }
    default:
        for (std::size_t p = 0; p < G; ++p)
            out[p] = static_cast<Cell>(
                cell_by_thresholds(x[p], m, s, b_, thresholds_.data(), margin_));
        return;
    }
}

template <class Cell>
void HilbertOrder::group_keys(const CloudView& cloud, std::size_t j0, std::size_t g,
                              Cell* cells) {
    constexpr std::size_t G = kGroup;
    const std::size_t d = d_;
    // A short group repeats its last particle; only its g keys are kept.
    const double* base[G];
    std::size_t step[G];
    for (std::size_t p = 0; p < G; ++p) {
        const std::size_t j = j0 + (p < g ? p : g - 1);
        base[p] = cloud.particle(j);
        step[p] = cloud.step(j);
    }
    for (std::size_t r = 0; r < d; ++r) {
        double x[G];
        for (std::size_t p = 0; p < G; ++p) x[p] = base[p][r * step[p]];
        cells_of_row(r, x, cells + r * G);
    }
    transform_group<Cell, G>(cells, d, b_);
    std::uint64_t* const keys = keys_.data() + j0 * words_;
    if (words_ == 1) {
        const std::size_t entries = std::size_t{1} << chunk_bits_;
        const std::uint64_t* const spread = spread_.data();
        const std::uint32_t mask = static_cast<std::uint32_t>(entries - 1);
        if (chunks_ == 1) {
            for (std::size_t p = 0; p < g; ++p) {
                std::uint64_t key = 0;
                for (std::size_t i = 0; i < d; ++i) key |= spread[i * entries + cells[i * G + p]];
                keys[p] = key;
            }
        } else {
            for (std::size_t p = 0; p < g; ++p) {
                std::uint64_t key = 0;
                for (std::size_t i = 0; i < d; ++i) {
                    const std::uint32_t v = cells[i * G + p];
                    for (unsigned k = 0; k < chunks_; ++k)
                        key |= spread[i * entries + ((v >> (k * chunk_bits_)) & mask)]
                               << (k * chunk_bits_ * d);
                }
                keys[p] = key;
            }
        }
        return;
    }
    // One bit per coordinate: coordinate i's at e = d - 1 - i.
    const std::size_t W = words_;
    for (std::size_t p = 0; p < g; ++p) {
        std::uint64_t* const key = keys + p * W;
        for (std::size_t w = 0; w < W; ++w) key[w] = 0;
        for (std::size_t i = 0; i < d; ++i) {
            const std::size_t e = d - 1 - i;
            key[W - 1 - e / 64] |= static_cast<std::uint64_t>(cells[i * G + p] & 1u) << (e % 64);
        }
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
    for (std::size_t j0 = begin; j0 < end; j0 += kGroup) {
        const std::size_t g = end - j0 < kGroup ? end - j0 : kGroup;
        group_keys(cloud, j0, g, cells_.data() + thread * d * kGroup);
    }
}

void HilbertOrder::sort() {
    sort_by_keys(n_, words_, keys_.data(), order_.data(), spare_.data(), pairs_.data(),
                 counts_.data());
}

void HilbertOrder::refine(const CloudView& cloud) {
    if (d_ < 2 || full_b_ == b_) return;
    // The keys so far are the top b_ levels of the curve: the index of the
    // cells' top b_ bits (floor(2^b_ g) is floor(2^full_b_ g) without its
    // low bits, and a level of the transform changes only the bits below
    // it). Particles that share them are ordered by their whole keys.
    const std::uint64_t* const coarse = keys_.data();
    std::int32_t* const order = order_.data();
    for (std::size_t i0 = 0; i0 < n_;) {
        std::size_t i1 = i0 + 1;
        while (i1 < n_ && coarse[order[i1]] == coarse[order[i0]]) ++i1;
        const std::size_t run = i1 - i0;
        if (run > 1) {
            for (std::size_t k = 0; k < run; ++k) {
                const std::int32_t j = order[i0 + k];
                run_members_[k] = j;
                const double* const x = cloud.particle(static_cast<std::size_t>(j));
                const std::size_t step = cloud.step(static_cast<std::size_t>(j));
                for (std::size_t r = 0; r < d_; ++r)
                    full_cells_[r] = hilbert_cell(x[r * step], mean_[r], scale_[r], full_b_);
                hilbert_index(full_cells_.data(), d_, full_b_, full_keys_.data() + k);
            }
            // Stable: the run holds its particles in increasing index.
            sort_by_keys(run, 1, full_keys_.data(), run_order_.data(), spare_.data(),
                         pairs_.data(), counts_.data());
            for (std::size_t k = 0; k < run; ++k) order[i0 + k] = run_members_[run_order_[k]];
        }
        i0 = i1;
    }
}

void HilbertOrder::order_cloud(const CloudView& cloud) {
    moments(cloud, 0, d_);
    keys(cloud, 0, n_, 0);
    sort();
    refine(cloud);
}

}  // namespace pflik::detail
