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

// The near tail of normal_quantile in every lane, for lanes with p
// outside the central region: r = sqrt(-ln(q < 0 ? p : 1 - p)) - 1.6,
// then poly(c, r) / poly(d, r) with Horner's scheme from s = 0, negated
// below the centre (q = p - 0.5); the logarithm is taken lane by lane
// (std::log), where 0 < p < 1, for the lanes in `wanted` (the others'
// results are not used). The lanes outside the near tail or outside
// 0 < p < 1 (the far tail, the clamps p <= 0 and p >= 1, NaN) are replaced
// by the scalar normal_quantile.
inline Lanes tail_quantile_lanes(const Lanes& p, unsigned wanted) {
    const Lanes q = p - splat(0.5);
    const Mask below = q < splat(0.0);
    const Mask open = (p > splat(0.0)) & (p < splat(1.0));
    const Lanes side = select(below, p, splat(1.0) - p);
    Lanes minus_log = splat(1.0);
    for (unsigned bits = lane_bits(open) & wanted; bits != 0; bits &= bits - 1) {
        const unsigned l = lowest_lane(bits);
        minus_log[l] = -std::log(side[l]);
    }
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
// positions first + l to where[n...]; returns the new n. With AVX-512 the
// selected lanes are packed in registers and stored whole, so spill and
// where need W - 1 places of room beyond the last one used.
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
    for (; bits != 0; bits &= bits - 1) {
        const unsigned l = lowest_lane(bits);
        spill[n] = p[l];
        where[n] = first + l;
        ++n;
    }
    return n;
#endif
}

// Row c of W values at v + c * W becomes normal_quantile of itself, lane
// by lane, for c < rows. The central region |p - 0.5| <= 0.425 is
// evaluated in all lanes of every row: r = 0.180625 - q*q, then
// (q * poly(a, r)) / poly(b, r) with Horner's scheme from s = 0. The other
// values (about one in seven) are collected from all rows into `spill` and
// their positions into `where` (room for rows * W + W values each), W at a
// time through tail_quantile_lanes, and put back.
inline void quantile_rows(double* v, std::size_t rows, double* spill, std::uint32_t* where) {
    std::size_t n = 0;
    for (std::size_t c = 0; c < rows; ++c) {
        const Lanes p = load(v + c * kLanes);
        const Lanes q = p - splat(0.5);
        const Lanes r = splat(0.180625) - q * q;
        Lanes num = splat(0.0);
        Lanes den = splat(0.0);
        for (int i = 7; i >= 0; --i) {
            num = num * r + splat(ppnd16::a[i]);
            den = den * r + splat(ppnd16::b[i]);
        }
        store(v + c * kLanes, (q * num) / den);
        n = append_lanes(p, lane_bits(~within(q, -0.425, 0.425)),
                         static_cast<std::uint32_t>(c * kLanes), spill, where, n);
    }
    for (std::size_t b = 0; b < n; b += kLanes) {
        const std::size_t valid = n - b < kLanes ? n - b : kLanes;
        Lanes p;
        if (valid == kLanes) {
            p = load(spill + b);
        } else {
            p = splat(0.5);
            for (std::size_t l = 0; l < valid; ++l) p[l] = spill[b + l];
        }
        const Lanes t = tail_quantile_lanes(p, (1u << valid) - 1u);
        for (std::size_t l = 0; l < valid; ++l) v[where[b + l]] = t[l];
    }
}
