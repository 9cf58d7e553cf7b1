// The normal quantile of AS 241 (PPND16) in lanes: the central region in
// every lane of every row, the values outside it gathered from a whole
// chunk and converted a vector at a time; each lane's value equals the
// scalar normal_quantile bit for bit.
//
// Part of the batched kernels: included by kernels.hpp inside the
// namespace of one instruction set, after lanes.hpp, so every function
// here is compiled once per instruction set (each kernels_*.cpp is a
// translation unit of its own, so the guard below admits it once there).
#pragma once

// The tails' logarithms, W values of p at a time: out[l] = -ln(q < 0 ? p
// : 1 - p), q = p - 0.5, lane by lane (std::log) where 0 < p < 1, and 1.0
// elsewhere (NaN too), for the `valid` first lanes.
inline void tail_minus_logs(const Lanes& p, std::size_t valid, double* out) {
    const Mask below = p - splat(0.5) < splat(0.0);
    const unsigned open = lane_bits((p > splat(0.0)) & (p < splat(1.0)));
    const Lanes side = select(below, p, splat(1.0) - p);
    for (std::size_t l = 0; l < valid; ++l) out[l] = (open >> l) & 1u ? -std::log(side[l]) : 1.0;
}

// The near tail of normal_quantile in every lane, for lanes with p
// outside the central region, minus_log as tail_minus_logs gives it:
// r = sqrt(minus_log) - 1.6, then poly(c, r) / poly(d, r) with Horner's
// scheme from s = 0, negated below the centre (q = p - 0.5 < 0). The lanes
// in `wanted` outside the near tail or outside 0 < p < 1 (the far tail, the
// clamps p <= 0 and p >= 1, NaN) are replaced by the scalar
// normal_quantile.
inline Lanes tail_quantile_lanes(const Lanes& p, const Lanes& minus_log, unsigned wanted) {
    const Mask below = p - splat(0.5) < splat(0.0);
    const Mask open = (p > splat(0.0)) & (p < splat(1.0));
    const Lanes t = sqrt_lanes(minus_log);
    const Mask near = open & (t <= splat(5.0));
    const Lanes x = t - splat(1.6);
    Lanes num = splat(0.0);
    Lanes den = splat(0.0);
    for (int i = 7; i >= 0; --i) {
        num = num * x + splat(ppnd16::c[i]);
        den = den * x + splat(ppnd16::d[i]);
    }
    Lanes out = negate_where(below, num / den);
    for (unsigned bits = lane_bits(~near) & wanted; bits != 0; bits &= bits - 1) {
        const unsigned l = lowest_lane(bits);
        out[l] = normal_quantile(p[l]);
    }
    return out;
}

// Appends the lanes of p selected by bits to spill[n...] and their
// positions first + l to where[n...]; returns the new n. Every lane is
// written and only the selected ones are kept (with AVX-512 the selected
// lanes are packed in registers and stored whole), so spill and where need
// W - 1 places of room beyond the last one used.
inline std::size_t append_lanes(const Lanes& p, unsigned bits, std::uint32_t first, double* spill,
                                std::uint32_t* where, std::size_t n) {
#if PFLIK_BATCH_AVX512
    const __m512i at = _mm512_add_epi64(_mm512_set1_epi64(first),
                                        _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
    const __mmask8 k = static_cast<__mmask8>(bits);
    store(spill + n, (Lanes)_mm512_maskz_compress_pd(k, (__m512d)p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(where + n),
                        _mm512_maskz_cvtepi64_epi32(0xff, _mm512_maskz_compress_epi64(k, at)));
    return n + static_cast<std::size_t>(__builtin_popcount(bits));
#else
    for (std::size_t l = 0; l < kLanes; ++l) {
        spill[n] = p[l];
        where[n] = first + static_cast<std::uint32_t>(l);
        n += (bits >> l) & 1u;
    }
    return n;
#endif
}

// The central region of R rows of W values from row c0 of v: row c
// becomes (q * poly(a, r)) / poly(b, r), q = p - 0.5, r = 0.180625 - q*q,
// with Horner's scheme from s = 0, in every lane, the R rows' chains
// interleaved. The lanes outside |q| <= 0.425 are appended to spill and
// where (append_lanes); returns the new count.
template <std::size_t R>
inline std::size_t central_rows(double* v, std::size_t c0, double* spill, std::uint32_t* where,
                                std::size_t n) {
    Lanes r[R], num[R], den[R];
    for (std::size_t j = 0; j < R; ++j) {
        const Lanes q = load(v + (c0 + j) * kLanes) - splat(0.5);
        r[j] = splat(0.180625) - q * q;
        num[j] = splat(0.0);
        den[j] = splat(0.0);
    }
    for (int i = 7; i >= 0; --i) {
        const Lanes a = splat(ppnd16::a[i]), b = splat(ppnd16::b[i]);
        for (std::size_t j = 0; j < R; ++j) {
            num[j] = num[j] * r[j] + a;
            den[j] = den[j] * r[j] + b;
        }
    }
    for (std::size_t j = 0; j < R; ++j) {
        double* const row = v + (c0 + j) * kLanes;
        const Lanes p = load(row);
        const Lanes q = p - splat(0.5);
        store(row, (q * num[j]) / den[j]);
        n = append_lanes(p, lane_bits(~within(q, -0.425, 0.425)),
                         static_cast<std::uint32_t>((c0 + j) * kLanes), spill, where, n);
    }
    return n;
}

// The spilled values p[b .. b + W) as lanes (the lanes past n hold 0.5).
inline Lanes spilled(const double* spill, std::size_t b, std::size_t n) {
    if (n - b >= kLanes) return load(spill + b);
    Lanes p = splat(0.5);
    for (std::size_t l = 0; b + l < n; ++l) p[l] = spill[b + l];
    return p;
}

// Row c of W values at v + c * W becomes normal_quantile of itself, lane
// by lane, for c < rows: the central region in all lanes of every row,
// four rows at a time (central_rows); the other values (about one in
// seven) are collected from all rows into `spill` and their positions
// into `where` (room for rows * W + W values each). Their logarithms come
// first, all in one pass (tail_minus_logs, each kept in its value's place
// in v), then the rest of their quantiles W at a time
// (tail_quantile_lanes), put back in place.
inline void quantile_rows(double* v, std::size_t rows, double* spill, std::uint32_t* where) {
    std::size_t n = 0;
    std::size_t c = 0;
    for (; c + 4 <= rows; c += 4) n = central_rows<4>(v, c, spill, where, n);
    for (; c < rows; ++c) n = central_rows<1>(v, c, spill, where, n);
    for (std::size_t b = 0; b < n; b += kLanes) {
        const std::size_t valid = n - b < kLanes ? n - b : kLanes;
        double logs[kLanes];
        tail_minus_logs(spilled(spill, b, n), valid, logs);
        for (std::size_t l = 0; l < valid; ++l) v[where[b + l]] = logs[l];
    }
    for (std::size_t b = 0; b < n; b += kLanes) {
        const std::size_t valid = n - b < kLanes ? n - b : kLanes;
        Lanes minus_log = splat(1.0);
        for (std::size_t l = 0; l < valid; ++l) minus_log[l] = v[where[b + l]];
        const Lanes t = tail_quantile_lanes(spilled(spill, b, n), minus_log, (1u << valid) - 1u);
        for (std::size_t l = 0; l < valid; ++l) v[where[b + l]] = t[l];
    }
}
