#include "steps/hilbert.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "util/checked_size.hpp"

namespace pflik::detail {
namespace {

// The key of a single coordinate: the value's bits made to sort as
// unsigned integers in the order of the doubles, NaN (0) first.
std::uint64_t value_key(double x) {
    if (x != x) return 0;
    if (x == 0.0) x = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Cell of x in [0, 2^b): floor(2^b / (1 + exp(-(x - m) / s))), the top cell
// for values that round to 2^b, cell 0 for NaN and for a scale that is
// not positive.
std::uint32_t cell_of(double x, double m, double s, double cells) {
    if (!(s > 0.0)) return 0;
    const double z = (x - m) / s;
    const double g = 1.0 / (1.0 + std::exp(-z));
    if (!(g > 0.0)) return 0;
    const double q = std::floor(g * cells);
    return q >= cells ? static_cast<std::uint32_t>(cells - 1.0) : static_cast<std::uint32_t>(q);
}

// The cell of z = (x - m) / s by the thresholds t(k) = ln(k / (2^b - k)),
// t(0) = -Inf and t(2^b) = +Inf: the c with t(c) <= z < t(c + 1). That is
// cell_of's cell wherever z lies farther than 2^(b - 40) from both: the
// computed logistic and thresholds err by less than 2^(b - 50) in z (both
// within a few rounding errors of the exact logistic and its inverse), so
// there floor(2^b g) is that of the exact g. Nearer, and for NaN, cell_of
// decides.
std::uint32_t cell_by_thresholds(double x, double m, double s, double cells, unsigned b,
                                 const double* t, double margin) {
    if (!(s > 0.0)) return 0;
    const double z = (x - m) / s;
    std::uint32_t c = 0;
    for (std::uint32_t step = std::uint32_t{1} << (b - 1); step > 0; step >>= 1)
        c += z >= t[c + step] ? step : 0u;
    if (z - t[c] > margin && t[c + 1] - z > margin) return c;
    return cell_of(x, m, s, cells);
}

}  // namespace

unsigned hilbert_bits(std::size_t d) {
    if (d == 0) return 0;
    return d <= 64 ? static_cast<unsigned>(64 / d) : 1u;
}

std::size_t hilbert_words(std::size_t d) { return d <= 64 ? 1 : (d + 63) / 64; }

std::size_t threshold_count(std::size_t d) {
    const unsigned b = hilbert_bits(d);
    return d >= 2 && b <= kThresholdBits ? (std::size_t{1} << b) + 1 : 0;
}

void coordinate_moments(const CloudView& cloud, std::size_t r0, std::size_t r1, double* mean,
                        double* scale, double* squares) {
    // Batch by batch (steps/cloud_view.hpp): row r of the batch at b holds
    // its w particles in order, so each row's terms still come in
    // increasing j. scale(r) holds the count n_r until its own sum
    // replaces it.
    const std::size_t n = cloud.particles, nv = cloud.n_vars, W = cloud.lanes;
    for (std::size_t r = r0; r < r1; ++r) mean[r] = 0.0;
    for (std::size_t r = r0; r < r1; ++r) scale[r] = 0.0;
    for (std::size_t b = 0; b < n; b += W) {
        const std::size_t w = n - b < W ? n - b : W;
        const double* const batch = cloud.data + b * nv;
        for (std::size_t r = r0; r < r1; ++r) {
            const double* const row = batch + r * w;
            for (std::size_t l = 0; l < w; ++l) {
                if (std::isfinite(row[l])) {
                    mean[r] = mean[r] + row[l];
                    scale[r] = scale[r] + 1.0;
                }
            }
        }
    }
    for (std::size_t r = r0; r < r1; ++r) mean[r] = mean[r] / scale[r];
    for (std::size_t r = r0; r < r1; ++r) squares[r] = 0.0;
    for (std::size_t b = 0; b < n; b += W) {
        const std::size_t w = n - b < W ? n - b : W;
        const double* const batch = cloud.data + b * nv;
        for (std::size_t r = r0; r < r1; ++r) {
            const double* const row = batch + r * w;
            for (std::size_t l = 0; l < w; ++l) {
                if (std::isfinite(row[l])) {
                    const double dev = row[l] - mean[r];
                    squares[r] = squares[r] + dev * dev;
                }
            }
        }
    }
    for (std::size_t r = r0; r < r1; ++r) scale[r] = std::sqrt(squares[r] / scale[r]);
}

void hilbert_index(std::uint32_t* X, std::size_t d, unsigned b, std::uint64_t* words) {
    hilbert_indices(X, d, b, 1, words);
}

void hilbert_indices(std::uint32_t* X, std::size_t d, unsigned b, std::size_t g,
                     std::uint64_t* words) {
    const std::size_t W = hilbert_words(d);
    for (std::size_t w = 0; w < W * g; ++w) words[w] = 0;
    if (d == 0 || b == 0) return;
    const std::uint32_t M = std::uint32_t{1} << (b - 1);
    // Inverse undo: where bit Q of coordinate i is set, invert the low bits
    // of coordinate 0; elsewhere exchange them with those of coordinate i.
    // Without a branch (the bit is as often set as not), and over the
    // group's particles at once, whose chains are independent.
    for (std::uint32_t Q = M; Q > 1; Q >>= 1) {
        const std::uint32_t P = Q - 1;
        for (std::size_t i = 0; i < d; ++i) {
            std::uint32_t* const x0 = X;
            std::uint32_t* const xi = X + i * g;
            for (std::size_t p = 0; p < g; ++p) {
                const std::uint32_t set = 0u - static_cast<std::uint32_t>((xi[p] & Q) != 0);
                const std::uint32_t t = (x0[p] ^ xi[p]) & P & ~set;
                x0[p] ^= (P & set) | t;
                xi[p] ^= t;
            }
        }
    }
    // Gray encode.
    for (std::size_t i = 1; i < d; ++i)
        for (std::size_t p = 0; p < g; ++p) X[i * g + p] ^= X[(i - 1) * g + p];
    const std::uint32_t* const last = X + (d - 1) * g;
    for (std::size_t p = 0; p < g; ++p) {
        std::uint32_t t = 0;
        for (std::uint32_t Q = M; Q > 1; Q >>= 1)
            t ^= (Q - 1) & (0u - static_cast<std::uint32_t>((last[p] & Q) != 0));
        for (std::size_t i = 0; i < d; ++i) X[i * g + p] ^= t;
    }

    if (W == 1) {
        for (unsigned q = b; q-- > 0;)
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t p = 0; p < g; ++p)
                    words[p] = (words[p] << 1) | ((X[i * g + p] >> q) & 1u);
        return;
    }
    // Bit k of the index (k = 0 the most significant of its d * b bits)
    // has the value 2^e, e = d * b - 1 - k, in the words' big integer.
    const std::size_t bits = d * b;
    std::size_t k = 0;
    for (unsigned q = b; q-- > 0;) {
        for (std::size_t i = 0; i < d; ++i, ++k) {
            const std::size_t e = bits - 1 - k;
            for (std::size_t p = 0; p < g; ++p)
                words[p * W + W - 1 - e / 64] |=
                    static_cast<std::uint64_t>((X[i * g + p] >> q) & 1u) << (e % 64);
        }
    }
}

void cell_thresholds(unsigned b, double* t) {
    const std::uint32_t cells = std::uint32_t{1} << b;
    t[0] = -std::numeric_limits<double>::infinity();
    for (std::uint32_t k = 1; k < cells; ++k)
        t[k] = std::log(static_cast<double>(k) / static_cast<double>(cells - k));
    t[cells] = std::numeric_limits<double>::infinity();
}

void hilbert_keys(const CloudView& cloud, const double* mean, const double* scale,
                  std::size_t begin, std::size_t end, std::uint64_t* keys,
                  std::uint32_t* cells, const double* thresholds) {
    const std::size_t d = cloud.n_vars;
    const std::size_t W = hilbert_words(d);
    if (d == 1) {
        for (std::size_t j = begin; j < end; ++j) keys[j] = value_key(*cloud.particle(j));
        return;
    }
    const unsigned b = hilbert_bits(d);
    const double top = std::ldexp(1.0, static_cast<int>(b));
    const double margin = std::ldexp(1.0, static_cast<int>(b) - 40);
    for (std::size_t j0 = begin; j0 < end; j0 += kHilbertGroup) {
        const std::size_t g = end - j0 < kHilbertGroup ? end - j0 : kHilbertGroup;
        for (std::size_t p = 0; p < g; ++p) {
            const double* const x = cloud.particle(j0 + p);
            const std::size_t step = cloud.step(j0 + p);
            if (thresholds != nullptr) {
                for (std::size_t r = 0; r < d; ++r)
                    cells[r * g + p] = cell_by_thresholds(x[r * step], mean[r], scale[r], top, b,
                                                          thresholds, margin);
            } else {
                for (std::size_t r = 0; r < d; ++r)
                    cells[r * g + p] = cell_of(x[r * step], mean[r], scale[r], top);
            }
        }
        hilbert_indices(cells, d, b, g, keys + j0 * W);
    }
}

void sort_by_keys(std::size_t n, std::size_t words, const std::uint64_t* keys,
                  std::int32_t* order, std::int32_t* spare) {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::int32_t>(i);
    std::int32_t* from = order;
    std::int32_t* to = spare;
    std::size_t count[256];
    for (std::size_t w = words; w-- > 0;) {
        for (unsigned shift = 0; shift < 64; shift += 8) {
            for (std::size_t c = 0; c < 256; ++c) count[c] = 0;
            for (std::size_t j = 0; j < n; ++j) ++count[(keys[j * words + w] >> shift) & 255u];
            bool shared = false;
            for (std::size_t c = 0; c < 256; ++c) shared = shared || count[c] == n;
            if (shared) continue;
            std::size_t start = 0;
            for (std::size_t c = 0; c < 256; ++c) {
                const std::size_t k = count[c];
                count[c] = start;
                start += k;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::int32_t j = from[i];
                const std::size_t digit =
                    (keys[static_cast<std::size_t>(j) * words + w] >> shift) & 255u;
                to[count[digit]++] = j;
            }
            std::int32_t* const swap = from;
            from = to;
            to = swap;
        }
    }
    if (from != order)
        for (std::size_t i = 0; i < n; ++i) order[i] = from[i];
}

std::int64_t HilbertOrder::bytes(std::size_t n, std::size_t d, std::size_t threads) {
    auto buffer = [](std::int64_t values, std::int64_t size) {
        return checked_mul(checked_add(values, 64 / size), size);
    };
    const std::int64_t N = static_cast<std::int64_t>(n), D = static_cast<std::int64_t>(d);
    const std::int64_t W = static_cast<std::int64_t>(hilbert_words(d));
    std::int64_t total = checked_mul(3, buffer(D, sizeof(double)));
    total = checked_add(total, buffer(static_cast<std::int64_t>(threshold_count(d)), sizeof(double)));
    total = checked_add(total, buffer(checked_mul(checked_mul(D, kHilbertGroup),
                                                  static_cast<std::int64_t>(threads)),
                                      sizeof(std::uint32_t)));
    total = checked_add(total, buffer(checked_mul(N, W), sizeof(std::uint64_t)));
    total = checked_add(total, checked_mul(2, buffer(N, sizeof(std::int32_t))));
    return total;
}

HilbertOrder::HilbertOrder(std::size_t n, std::size_t d, std::size_t threads)
    : n_(n),
      d_(d),
      words_(hilbert_words(d)),
      mean_(d, "coordinate means"),
      scale_(d, "coordinate scales"),
      squares_(d, "coordinate scales"),
      thresholds_(threshold_count(d), "cell thresholds"),
      cells_(d * kHilbertGroup * threads, "Hilbert cells"),
      keys_(n * hilbert_words(d), "Hilbert keys"),
      order_(n, "Hilbert order"),
      spare_(n, "Hilbert order") {
    if (threshold_count(d) > 0) cell_thresholds(hilbert_bits(d), thresholds_.data());
}

void HilbertOrder::moments(const CloudView& cloud, std::size_t r0, std::size_t r1) {
    if (d_ > 1) coordinate_moments(cloud, r0, r1, mean_.data(), scale_.data(), squares_.data());
}

void HilbertOrder::keys(const CloudView& cloud, std::size_t begin, std::size_t end,
                        std::size_t thread) {
    hilbert_keys(cloud, mean_.data(), scale_.data(), begin, end, keys_.data(),
                 cells_.data() + thread * d_ * kHilbertGroup,
                 threshold_count(d_) > 0 ? thresholds_.data() : nullptr);
}

void HilbertOrder::sort() { sort_by_keys(n_, words_, keys_.data(), order_.data(), spare_.data()); }

void HilbertOrder::order_cloud(const CloudView& cloud) {
    moments(cloud, 0, d_);
    keys(cloud, 0, n_, 0);
    sort();
}

}  // namespace pflik::detail
