// Random deviates: the seeded uniform source and standard normal deviates
// by inversion of the normal distribution function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <type_traits>

namespace pflik {

namespace detail {

// v as it is: to the compiler an opaque value computed here, so that it
// keeps the grouping of the operations around it (a chain of dependent
// steps is only as short as the grouping written) and does not fold v into
// the operation that uses it.
inline void settled(std::uint32_t& v) {
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#else
    (void)v;
#endif
}

// The 624 words that std::seed_seq{s, s, s}.generate writes to a range of
// 624 32-bit values ([rand.util.seedseq]), computed in place in w[0..624)
// without the seed sequence's vector. With n = 624 the standard's
// t = 11, p = (n - t) / 2 = 306, q = p + t = 317 and m = n; every index is
// taken mod n and every sum and product mod 2^32, T(x) = x ^ (x >> 27):
//   w[i] = 0x8b8b8b8b for all i;
//   k = 0 .. n-1:  r1 = 1664525 * T(w[k] ^ w[k+p] ^ w[k-1]);
//                  r2 = r1 + (3 for k = 0; k + s for k = 1, 2, 3; k after);
//                  w[k+p] += r1;  w[k+q] += r2;  w[k] = r2;
//   k = 0 .. n-1 (the standard's k = m .. m+n-1, the same indices):
//                  r3 = 1566083941 * T(w[k] + w[k+p] + w[k-1]);
//                  r4 = r3 - k;
//                  w[k+p] ^= r3;  w[k+q] ^= r4;  w[k] = r4.
// Each step waits for the word the step before it wrote, so the time is
// that chain's: the loops split at the points where k + p and k + q wrap
// (no modulo), and the rest of each step is worked out off the chain. T is
// linear over xor, so the first loop's T(a ^ w[k-1]) is T(a) ^ w[k-1] ^
// (w[k-1] >> 27) with T(a) ready early; in the second w[k-1] = r3' - (k-1)
// for the previous step's r3', so w[k] + w[k+p] - (k-1) is formed early and
// only r3' is added on the chain.
inline void triple_seed_words(std::uint32_t s, std::uint32_t* w) {
    constexpr std::ptrdiff_t n = 624, p = 306, q = 317;
    constexpr std::uint32_t kMul1 = 1664525u, kMul2 = 1566083941u;
    for (std::ptrdiff_t i = 0; i < n; ++i) w[i] = 0x8b8b8b8bu;

    // First loop over [lo, hi), with the word k + p at k + dp and the word
    // k + q at k + dq; prev is w[k-1].
    std::uint32_t prev = w[n - 1];
    const auto mix = [w, &prev](std::ptrdiff_t lo, std::ptrdiff_t hi, std::ptrdiff_t dp,
                                std::ptrdiff_t dq, std::uint32_t add) {
        for (std::ptrdiff_t k = lo; k < hi; ++k) {
            const std::uint32_t a = w[k] ^ w[k + dp];
            std::uint32_t ta = a ^ (a >> 27);
            settled(ta);
            std::uint32_t u = ta ^ prev;
            settled(u);
            const std::uint32_t r1 = kMul1 * (u ^ (prev >> 27));
            const std::uint32_t r2 = r1 + static_cast<std::uint32_t>(k) + add;
            w[k + dp] += r1;
            w[k + dq] += r2;
            w[k] = r2;
            prev = r2;
        }
    };
    {
        // k = 0 adds s's count 3, k = 1, 2, 3 add k + s.
        const std::uint32_t a = w[0] ^ w[p];
        const std::uint32_t x = a ^ prev;
        const std::uint32_t r1 = kMul1 * (x ^ (x >> 27));
        const std::uint32_t r2 = r1 + 3u;
        w[p] += r1;
        w[q] += r2;
        w[0] = r2;
        prev = r2;
    }
    mix(1, 4, p, q, s);
    mix(4, n - q, p, q, 0);
    mix(n - q, n - p, p, q - n, 0);
    mix(n - p, n, p - n, q - n, 0);

    // Second loop; prev3 is the previous step's r3 (w[k-1] + (k-1)), for
    // k = 0 the last word of the first loop less one.
    std::uint32_t prev3 = w[n - 1] - 1u;
    const auto diffuse = [w, &prev3](std::ptrdiff_t lo, std::ptrdiff_t hi, std::ptrdiff_t dp,
                                     std::ptrdiff_t dq) {
        for (std::ptrdiff_t k = lo; k < hi; ++k) {
            std::uint32_t d = w[k] + w[k + dp] - static_cast<std::uint32_t>(k - 1);
            settled(d);
            const std::uint32_t x = d + prev3;
            const std::uint32_t r3 = kMul2 * (x ^ (x >> 27));
            const std::uint32_t r4 = r3 - static_cast<std::uint32_t>(k);
            w[k + dp] ^= r3;
            w[k + dq] ^= r4;
            w[k] = r4;
            prev3 = r3;
        }
    };
    diffuse(0, n - q, p, q);
    diffuse(n - q, n - p, p, q - n);
    diffuse(n - p, n, p - n, q - n);
}

// A seed sequence that gives what std::seed_seq{s, s, s} gives, for the
// engines' seed(Sseq&): generate writes the standard's values to a range of
// any length, and keeps no storage but s. A range of 624 values (what
// std::mt19937_64 and std::mt19937 ask for) goes through
// triple_seed_words; other lengths through the standard's loops as
// written, with their own t, p, q and m.
class TripleSeed {
public:
    using result_type = std::uint_least32_t;

    explicit TripleSeed(std::int32_t s) : s_(static_cast<std::uint32_t>(s)) {}

    static constexpr std::size_t size() { return 3; }

    template <class OutputIt>
    void param(OutputIt out) const {
        for (int i = 0; i < 3; ++i) *out++ = s_;
    }

    // begin .. end: random-access iterators to unsigned integers of at
    // least 32 bits; each receives a value below 2^32.
    template <class RandomIt>
    void generate(RandomIt begin, RandomIt end) const {
        using Value = typename std::iterator_traits<RandomIt>::value_type;
        const std::size_t n = static_cast<std::size_t>(end - begin);
        if (n == 624) {
            if constexpr (std::is_same_v<RandomIt, std::uint32_t*>) {
                triple_seed_words(s_, begin);
            } else {
                std::uint32_t w[624];
                triple_seed_words(s_, w);
                for (std::size_t i = 0; i < n; ++i) begin[i] = static_cast<Value>(w[i]);
            }
            return;
        }
        generate_any(begin, n);
    }

private:
    template <class RandomIt>
    void generate_any(RandomIt w, std::size_t n) const {
        using Value = typename std::iterator_traits<RandomIt>::value_type;
        if (n == 0) return;
        const auto at = [w](std::size_t i) { return static_cast<std::uint32_t>(w[i]); };
        for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<Value>(0x8b8b8b8bu);
        const std::size_t t = n >= 623 ? 11 : n >= 68 ? 7 : n >= 39 ? 5 : n >= 7 ? 3 : (n - 1) / 2;
        const std::size_t p = (n - t) / 2, q = p + t, m = n > 4 ? n : 4;
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t i = k % n, ip = (k + p) % n, iq = (k + q) % n;
            const std::uint32_t x = at(i) ^ at(ip) ^ at((k + n - 1) % n);
            const std::uint32_t r1 = 1664525u * (x ^ (x >> 27));
            const std::uint32_t r2 =
                r1 + (k == 0 ? 3u : static_cast<std::uint32_t>(i) + (k <= 3 ? s_ : 0u));
            w[ip] = static_cast<Value>(static_cast<std::uint32_t>(at(ip) + r1));
            w[iq] = static_cast<Value>(static_cast<std::uint32_t>(at(iq) + r2));
            w[i] = static_cast<Value>(r2);
        }
        for (std::size_t k = m; k < m + n; ++k) {
            const std::size_t i = k % n, ip = (k + p) % n, iq = (k + q) % n;
            const std::uint32_t x = at(i) + at(ip) + at((k + n - 1) % n);
            const std::uint32_t r3 = 1566083941u * (x ^ (x >> 27));
            const std::uint32_t r4 = r3 - static_cast<std::uint32_t>(i);
            w[ip] = static_cast<Value>(at(ip) ^ r3);
            w[iq] = static_cast<Value>(at(iq) ^ r4);
            w[i] = static_cast<Value>(r4);
        }
    }

    std::uint32_t s_;
};

}  // namespace detail

// One stream of uniform deviates in [0, 1), owned by one filter call.
//
// The generator is std::mt19937_64 seeded through std::seed_seq{s, s, s};
// each draw is (next() >> 11) * 2^-53, the top 53 bits of one 64-bit output.
// Both are fixed by the C++ standard, so every conforming library gives the
// same stream for the same seed. The seeding goes through
// detail::TripleSeed, which gives the engine the words std::seed_seq{s, s,
// s} would, without its heap vector.
class UniformSource {
public:
    explicit UniformSource(std::int32_t seed) : engine_(seeded(seed)) {}

    // Restarts the stream from the seed array (seed, seed, seed).
    void seed_uniform(std::int32_t seed) {
        detail::TripleSeed seq(seed);
        engine_.seed(seq);
    }

    // Next deviate in [0, 1); advances the stream by one step.
    double draw_uniform() {
        return static_cast<double>(engine_() >> 11) * 0x1p-53;
    }

private:
    // The engine seeded from (seed, seed, seed), built once: a default
    // constructed engine would first run the 312 steps of seed(5489).
    static std::mt19937_64 seeded(std::int32_t seed) {
        detail::TripleSeed seq(seed);
        return std::mt19937_64(seq);
    }

    std::mt19937_64 engine_;
};

// Inverse of the standard normal distribution function, AS 241 (PPND16):
// p <= 0 gives -DBL_MAX, p >= 1 gives +DBL_MAX, 0 < p < 1 a finite value,
// NaN gives NaN. Central region |p - 0.5| <= 0.425; tails split at r = 5.
double normal_quantile(double p);

// Fills v(1..n) with standard normal deviates: first draws all n uniforms in
// order, then converts each in place with normal_quantile. Draws nothing for
// n <= 0.
void draw_normals(std::int32_t n, double* v, UniformSource& source);

}  // namespace pflik
