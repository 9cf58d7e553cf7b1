// The lane primitives written lane by lane, for any lane type with
// v[l] access (GNU vectors and plain arrays alike): what an instruction set
// without an instruction of its own for a primitive compiles. Each lane's
// value is the scalar operation of that lane; nothing is reassociated.
//
// Included by an instruction set's header (portable.hpp, vector.hpp, ...)
// inside its includer's namespace, after it has defined Lanes, Index, Mask
// and kLanes.
#pragma once

// Bit l set where lane l of m is set (a lane of m is set when non-zero).
template <class M>
inline unsigned bits_lane_by_lane(const M& m) {
    unsigned bits = 0;
    for (std::size_t l = 0; l < kLanes; ++l) bits |= (m[l] != 0 ? 1u : 0u) << l;
    return bits;
}

// std::sqrt of every lane (exactly rounded, so the same as any IEEE square
// root; NaN for negative lanes and NaN).
inline Lanes sqrt_lane_by_lane(Lanes v) {
    for (std::size_t l = 0; l < kLanes; ++l) v[l] = std::sqrt(v[l]);
    return v;
}

// The lanes of p selected by bits to values[0...] and first + l to
// where[0...], lowest lane first; returns how many. Writes kLanes places of
// each (those past the count hold copies of unselected lanes).
inline std::size_t compress_lane_by_lane(const Lanes& p, unsigned bits, std::uint32_t first,
                                         double* values, std::uint32_t* where) {
    std::size_t n = 0;
    for (std::size_t l = 0; l < kLanes; ++l) {
        values[n] = p[l];
        where[n] = first + static_cast<std::uint32_t>(l);
        n += (bits >> l) & 1u;
    }
    return n;
}

// Lane l of the result is lane k of a when k < W, lane k - W of b
// otherwise, k = pick[l] mod 2W: the bits are moved unchanged.
inline Lanes permute2_lane_by_lane(const Lanes& a, const Index& pick, const Lanes& b) {
    Lanes r = a;
    for (std::size_t l = 0; l < kLanes; ++l) {
        const std::size_t k = static_cast<std::size_t>(pick[l]) % (2 * kLanes);
        r[l] = k < kLanes ? a[k] : b[k - kLanes];
    }
    return r;
}
