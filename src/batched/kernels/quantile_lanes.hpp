// The normal quantile of AS 241 (PPND16) in lanes: the central region in
// every lane of every row, the values outside it gathered from a whole
// chunk and converted a few vectors at a time; each lane's value equals
// the scalar normal_quantile bit for bit.
//
// Part of the batched kernels: included by kernels.hpp inside the
// namespace of one instruction set, after lanes.hpp (and the lane
// primitives of util/isa/), so every function
// here is compiled once per instruction set (each kernels_*.cpp is a
// translation unit of its own, so the guard below admits it once there).
#pragma once

// The Horner steps of interleaved chains stay a loop: GCC substitutes a
// single-use value into its use, so fully unrolled the chains come out one
// after the other, each a long run of dependent operations; kept a loop,
// one step of every chain is issued before the next step of any.
#if defined(__GNUC__) || defined(__clang__)
#define PFLIK_STEP_BY_STEP _Pragma("GCC unroll 1")
#else
#define PFLIK_STEP_BY_STEP
#endif

// quantile_rows stays a function of its own, out of the loops of the
// kernels that convert a chunk's deviates (bench/README.md, "Lane
// primitives per instruction set", for why).
#if defined(__GNUC__) || defined(__clang__)
#define PFLIK_OUT_OF_LINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define PFLIK_OUT_OF_LINE __declspec(noinline)
#else
#define PFLIK_OUT_OF_LINE
#endif

// The tails' logarithms, W values of p at a time: out[l] = -ln(q < 0 ? p
// : 1 - p), q = p - 0.5, lane by lane (std::log) where 0 < p < 1, and 1.0
// elsewhere (NaN too), for the `valid` first lanes.
inline void tail_minus_logs(const Lanes& p, std::size_t valid, double* out) {
    const Mask below = p - splat(0.5) < splat(0.0);
    const unsigned open = lane_bits((p > splat(0.0)) & (p < splat(1.0)));
    const Lanes side = select(below, p, splat(1.0) - p);
    for (std::size_t l = 0; l < valid; ++l) out[l] = (open >> l) & 1u ? -std::log(side[l]) : 1.0;
}

// num[k] = poly(a, x[k]) and den[k] = poly(b, x[k]) for k < K, the
// eight-coefficient polynomials of PPND16 by Horner's scheme from s = 0,
// the K pairs of chains interleaved step by step. Horner's first step,
// 0 * x + a(8), is a(8) itself for a finite x (the sign of 0 * x does not
// matter beside a(8) != 0, as for every leading coefficient of PPND16), so
// the chains start from a(8) and b(8): the values are the scalar ones bit
// for bit in every lane where x is finite.
template <std::size_t K>
PFLIK_LANES_INLINE void horner_chains(const double* a, const double* b, const Lanes* x,
                                      Lanes* num, Lanes* den) {
    for (std::size_t k = 0; k < K; ++k) {
        num[k] = splat(a[7]);
        den[k] = splat(b[7]);
    }
    PFLIK_STEP_BY_STEP
    for (int i = 6; i >= 0; --i) {
        const Lanes ai = splat(a[i]), bi = splat(b[i]);
        for (std::size_t k = 0; k < K; ++k) {
            num[k] = num[k] * x[k] + ai;
            den[k] = den[k] * x[k] + bi;
        }
    }
}

// The near tail of normal_quantile in every lane of K vectors at once,
// for lanes with p outside the central region, minus_log as
// tail_minus_logs gives it: out[k] = poly(c, r) / poly(d, r), r =
// sqrt(minus_log) - 1.6 (horner_chains; r is finite in every lane whose
// value is kept), negated below the centre (q = p - 0.5 < 0). Bit l of
// scalar[k] is set where lane l of vector k is outside the near tail or
// outside 0 < p < 1 (the far tail, the clamps p <= 0 and p >= 1, NaN),
// which the scalar normal_quantile has to give instead.
template <std::size_t K>
PFLIK_LANES_INLINE void tail_quantile_lanes(const Lanes* p, const Lanes* minus_log, Lanes* out,
                                            unsigned* scalar) {
    Lanes x[K], num[K], den[K];
    for (std::size_t k = 0; k < K; ++k) {
        const Lanes t = sqrt_lanes(minus_log[k]);
        const Mask open = (p[k] > splat(0.0)) & (p[k] < splat(1.0));
        scalar[k] = lane_bits(~(open & (t <= splat(5.0))));
        x[k] = t - splat(1.6);
    }
    horner_chains<K>(ppnd16::c, ppnd16::d, x, num, den);
    for (std::size_t k = 0; k < K; ++k)
        out[k] = negate_where(p[k] - splat(0.5) < splat(0.0), num[k] / den[k]);
}

// The values of a pass outside the central region, and where each
// belongs, in the order they are found. A list for the values of `rows`
// rows of W has room for spill_room_rows(rows) rows (kernel_table.hpp):
// it holds at most rows * W values, and every append writes W places from
// its end (compress_store), as pad does up to a multiple of W.
struct SpillList {
    double* values;
    std::uint32_t* where;
    std::size_t n = 0;

    // Appends the lanes of p selected by bits, lowest first, and their
    // positions first + l.
    PFLIK_LANES_INLINE void append(const Lanes& p, unsigned bits, std::uint32_t first) {
        n += compress_store(p, bits, first, values + n, where + n);
    }
    // Fills the places from n up to the next multiple of W with 0.5, whose
    // quantiles are computed and never stored.
    void pad() const {
        for (std::size_t i = n; i % kLanes != 0; ++i) values[i] = 0.5;
    }
};

// The central region of R rows of W values from row c0 of v: row c
// becomes (q * poly(a, r)) / poly(b, r), q = p - 0.5, r = 0.180625 - q*q,
// in every lane (horner_chains; r is finite in every lane inside the
// region, |q| <= 0.425). The lanes outside it (NaN too) are appended to
// the spill list.
template <std::size_t R>
PFLIK_LANES_INLINE void central_rows(double* v, std::size_t c0, SpillList& spill) {
    Lanes r[R], num[R], den[R];
    for (std::size_t j = 0; j < R; ++j) {
        const Lanes p = load(v + (c0 + j) * kLanes);
        const Lanes q = p - splat(0.5);
        r[j] = splat(0.180625) - q * q;
    }
    horner_chains<R>(ppnd16::a, ppnd16::b, r, num, den);
    for (std::size_t j = 0; j < R; ++j) {
        double* const row = v + (c0 + j) * kLanes;
        const Lanes p = load(row);
        const Lanes q = p - splat(0.5);
        store(row, (q * num[j]) / den[j]);
        spill.append(p, lane_bits(within(q, -0.425, 0.425)) ^ kAllLanes,
                     static_cast<std::uint32_t>((c0 + j) * kLanes));
    }
}

// Rows of the central region converted at once: twelve chains of a
// multiplication and an addition keep both multipliers busy.
constexpr std::size_t kCentralRows = 6;
// Vectors of the near tail converted at once.
constexpr std::size_t kTailVectors = 2;
// Tail vectors whose logarithms are taken before their quantiles.
constexpr std::size_t kTailBlock = 32;

// v[where[i]] = normal_quantile(spill[i]) for i < m, m <= kTailBlock * W,
// with spill[m ...] up to the next multiple of W readable (lanes computed
// and never stored): first the logarithms of all m values
// (tail_minus_logs), then their near-tail quantiles, kTailVectors vectors
// at a time (tail_quantile_lanes), last the values that take the scalar
// normal_quantile.
inline void tail_block(double* v, const double* spill, const std::uint32_t* where, std::size_t m) {
    const std::size_t vectors = (m + kLanes - 1) / kLanes;
    double logs[kTailBlock * kLanes];
    unsigned scalar[kTailBlock];
    for (std::size_t j = 0; j < vectors; ++j) {
        const std::size_t b = j * kLanes;
        const std::size_t valid = m - b < kLanes ? m - b : kLanes;
        tail_minus_logs(load(spill + b), valid, logs + b);
        for (std::size_t l = valid; l < kLanes; ++l) logs[b + l] = 1.0;
    }
    std::size_t j = 0;
    for (; j + kTailVectors <= vectors; j += kTailVectors) {
        Lanes p[kTailVectors], minus_log[kTailVectors], out[kTailVectors];
        for (std::size_t k = 0; k < kTailVectors; ++k) {
            p[k] = load(spill + (j + k) * kLanes);
            minus_log[k] = load(logs + (j + k) * kLanes);
        }
        tail_quantile_lanes<kTailVectors>(p, minus_log, out, scalar + j);
        for (std::size_t k = 0; k < kTailVectors; ++k) {
            const std::size_t b = (j + k) * kLanes;
            const std::size_t valid = m - b < kLanes ? m - b : kLanes;
            for (std::size_t l = 0; l < valid; ++l) v[where[b + l]] = out[k][l];
        }
    }
    for (; j < vectors; ++j) {
        const std::size_t b = j * kLanes;
        const std::size_t valid = m - b < kLanes ? m - b : kLanes;
        const Lanes p = load(spill + b);
        const Lanes minus_log = load(logs + b);
        Lanes out;
        tail_quantile_lanes<1>(&p, &minus_log, &out, scalar + j);
        for (std::size_t l = 0; l < valid; ++l) v[where[b + l]] = out[l];
    }
    for (j = 0; j < vectors; ++j) {
        const std::size_t b = j * kLanes;
        const std::size_t valid = m - b < kLanes ? m - b : kLanes;
        for (unsigned bits = scalar[j] & (kAllLanes >> (kLanes - valid)); bits != 0;
             bits &= bits - 1) {
            const std::size_t i = b + lowest_lane(bits);
            v[where[i]] = normal_quantile(spill[i]);
        }
    }
}

// Row c of W values at v + c * W becomes normal_quantile of itself, lane
// by lane, for c < rows: the central region in all lanes of every row,
// kCentralRows rows at a time (central_rows, the last rows three or one
// at a time); the other values (about one in seven) are collected from
// all rows into a spill list over `spill` and `where` (room as SpillList
// says), padded, then converted kTailBlock vectors at a time (tail_block)
// and put back in place.
PFLIK_OUT_OF_LINE inline void quantile_rows(double* v, std::size_t rows, double* spill,
                                            std::uint32_t* where) {
    SpillList list{spill, where};
    std::size_t c = 0;
    for (; c + kCentralRows <= rows; c += kCentralRows) central_rows<kCentralRows>(v, c, list);
    if (c + 3 <= rows) {
        central_rows<3>(v, c, list);
        c += 3;
    }
    for (; c < rows; ++c) central_rows<1>(v, c, list);
    list.pad();
    const std::size_t n = list.n;
    for (std::size_t b = 0; b < n; b += kTailBlock * kLanes)
        tail_block(v, spill + b, where + b,
                   n - b < kTailBlock * kLanes ? n - b : kTailBlock * kLanes);
}
