// What the batched kernels build on the lane primitives of their
// instruction set (util/isa/*.hpp, which the including kernels_*.cpp has
// included into the same namespace): W = kLanes doubles per vector, one per
// particle of a batch.
//
// Included by kernels.hpp once per instruction set, inside that
// instruction set's namespace.
#pragma once

// The lowest set bit of a non-zero bits.
PFLIK_LANES_INLINE unsigned lowest_lane(unsigned bits) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctz(bits));
#else
    unsigned l = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        ++l;
    }
    return l;
#endif
}

// Lane l holds a set mask when lo <= v[l] <= hi (clear for NaN).
PFLIK_LANES_INLINE Mask within(Lanes v, double lo, double hi) {
    return (v >= splat(lo)) & (v <= splat(hi));
}

// Every lane's bit.
constexpr unsigned kAllLanes = (1u << kLanes) - 1u;
