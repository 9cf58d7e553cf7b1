// Lane primitives as GNU vectors without intrinsics (GCC and Clang), for
// targets without a header of their own: aarch64, whose compilers map
// 2-lane vectors onto 128-bit NEON registers, and any other target (the
// compiler splits wider vectors or lowers them to scalars). The primitives
// that have no vector operator are written lane by lane (lane_loops.hpp).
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
// file scope, with PFLIK_ISA_WIDTH set to the lanes (2, 4 or 8).
#pragma once

#include "util/isa/gnu_vectors.hpp"
#include "util/isa/lane_loops.hpp"

constexpr bool kNativeLanes = true;
constexpr bool kPermuteGather = false;
#define PFLIK_ISA_UNROLL_ROWS

// Bit l set where lane l of m is set.
PFLIK_LANES_INLINE unsigned lane_bits(Mask m) { return bits_lane_by_lane(m); }

// Lane-wise square root, exactly rounded: every lane equals std::sqrt of it.
PFLIK_LANES_INLINE Lanes sqrt_lanes(Lanes v) { return sqrt_lane_by_lane(v); }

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

#if PFLIK_ISA_WIDTH == 2
// Pairs: two rows side by side. (a[0], b[0]) from two places.
PFLIK_LANES_INLINE Lanes pair_at(const double* a, const double* b) { return Lanes{*a, *b}; }

// (x[0], y[0]) and (x[1], y[1]).
PFLIK_LANES_INLINE Lanes low_lanes(Lanes x, Lanes y) { return Lanes{x[0], y[0]}; }
PFLIK_LANES_INLINE Lanes high_lanes(Lanes x, Lanes y) { return Lanes{x[1], y[1]}; }
#endif

// Lane l of v where m is set, +0.0 elsewhere (the bits of v and m).
PFLIK_LANES_INLINE Lanes keep_where(Mask m, Lanes v) { return select(m, v, splat(0.0)); }

// Lane l of k plus 1 where m is set (a set lane is -1).
PFLIK_LANES_INLINE Index count_where(Index k, Mask m) { return k - m; }

// The sum of the lanes of k, from lane 0 up.
PFLIK_LANES_INLINE std::int64_t lane_total(Index k) {
    std::int64_t t = 0;
    for (std::size_t l = 0; l < kLanes; ++l) t += k[l];
    return t;
}
