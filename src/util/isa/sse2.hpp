// Lane primitives for SSE2, 2 lanes (GCC and Clang): GNU vectors of two
// doubles (gnu_vectors.hpp) in the 128-bit registers, with SSE2 for the
// primitives the compiler would not find by itself.
//
// What every primitive of an instruction set's header guarantees: each
// lane of a result is the IEEE double operation of the same lane of the
// operands (+, -, *, /, sqrt, comparisons, exactly rounded), or a lane's
// bits moved unchanged (select, negate, compress, permute, load, store);
// lanes never mix in arithmetic, nothing is reassociated or fused, so a
// lane computes exactly what the scalar code computes for it. NaN,
// infinities and -0 go through as the scalar operations take them; a
// comparison with NaN fails in its lane.
//
// Included inside the includer's namespace, after util/isa/system.hpp at
// file scope.
#pragma once

#ifndef PFLIK_ISA_WIDTH
#define PFLIK_ISA_WIDTH 2
#endif
static_assert(PFLIK_ISA_WIDTH == 2, "SSE2 lanes are two doubles");

#include "util/isa/gnu_vectors.hpp"
#include "util/isa/lane_loops.hpp"

// Lanes are vector registers (not arrays the compiler may vectorise).
constexpr bool kNativeLanes = true;
// Rows are gathered lane by lane, not by permuting whole blocks.
constexpr bool kPermuteGather = false;
// No unrolling of the row loops of the sums.
#define PFLIK_ISA_UNROLL_ROWS

// Bit l set where lane l of m is set.
PFLIK_LANES_INLINE unsigned lane_bits(Mask m) {
    return static_cast<unsigned>(_mm_movemask_pd((__m128d)m));
}

// Lane-wise square root, exactly rounded: every lane equals std::sqrt of it.
PFLIK_LANES_INLINE Lanes sqrt_lanes(Lanes v) { return (Lanes)_mm_sqrt_pd((__m128d)v); }

// The lanes of p selected by bits to values[0...], first + l to
// where[0...], lowest lane first; returns how many. Writes W places of each.
PFLIK_LANES_INLINE std::size_t compress_store(const Lanes& p, unsigned bits, std::uint32_t first,
                                              double* values, std::uint32_t* where) {
    return compress_lane_by_lane(p, bits, first, values, where);
}

// permute2_lane_by_lane (lane_loops.hpp).
PFLIK_LANES_INLINE Lanes permute2(const Lanes& a, const Index& pick, const Lanes& b) {
    return permute2_lane_by_lane(a, pick, b);
}

// Pairs: two rows side by side. (a[0], b[0]) from two places.
PFLIK_LANES_INLINE Lanes pair_at(const double* a, const double* b) {
    return (Lanes)_mm_loadh_pd(_mm_load_sd(a), b);
}

// (x[0], y[0]) and (x[1], y[1]).
PFLIK_LANES_INLINE Lanes low_lanes(Lanes x, Lanes y) {
    return (Lanes)_mm_unpacklo_pd((__m128d)x, (__m128d)y);
}
PFLIK_LANES_INLINE Lanes high_lanes(Lanes x, Lanes y) {
    return (Lanes)_mm_unpackhi_pd((__m128d)x, (__m128d)y);
}

// Lane l of v where m is set, +0.0 elsewhere (the bits of v and m).
PFLIK_LANES_INLINE Lanes keep_where(Mask m, Lanes v) {
    return (Lanes)_mm_and_pd((__m128d)m, (__m128d)v);
}

// Lane l of k plus 1 where m is set (a set lane is -1).
PFLIK_LANES_INLINE Index count_where(Index k, Mask m) { return k - m; }

// The sum of the lanes of k.
PFLIK_LANES_INLINE std::int64_t lane_total(Index k) { return k[0] + k[1]; }
