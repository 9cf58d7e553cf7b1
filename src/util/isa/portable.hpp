// Lane primitives as plain arrays of W = PFLIK_ISA_WIDTH doubles, every
// operation a loop over the lanes that the compiler may vectorise: the
// lanes of compilers without GNU vectors, and the generic form the tests
// compile for 2, 4 and 8 lanes with GCC and Clang so that the code shared
// by every instruction set runs against the plain path. With
// PFLIK_PORTABLE_PERMUTE_GATHER set to 1 the kernels gather rows by
// permuting whole blocks, as with AVX-512.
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
// file scope, with PFLIK_ISA_WIDTH set to the lanes.
#pragma once

constexpr std::size_t kLanes = PFLIK_ISA_WIDTH;

struct Lanes {
    double v[kLanes];
    double& operator[](std::size_t l) { return v[l]; }
    double operator[](std::size_t l) const { return v[l]; }
};

struct Index {
    std::int64_t v[kLanes];
    std::int64_t& operator[](std::size_t l) { return v[l]; }
    std::int64_t operator[](std::size_t l) const { return v[l]; }
};

struct Mask {
    bool m[kLanes];
    bool operator[](std::size_t l) const { return m[l]; }
};

#define PFLIK_LANES_INLINE inline

#include "util/isa/lane_loops.hpp"

constexpr bool kNativeLanes = false;
#ifndef PFLIK_PORTABLE_PERMUTE_GATHER
#define PFLIK_PORTABLE_PERMUTE_GATHER 0
#endif
constexpr bool kPermuteGather = PFLIK_PORTABLE_PERMUTE_GATHER != 0;
#define PFLIK_ISA_UNROLL_ROWS

// Every lane x, bit for bit.
inline Lanes splat(double x) {
    Lanes r;
    for (std::size_t l = 0; l < kLanes; ++l) r.v[l] = x;
    return r;
}

inline Index splat_index(std::int64_t x) {
    Index r;
    for (std::size_t l = 0; l < kLanes; ++l) r.v[l] = x;
    return r;
}

#define PFLIK_LANES_OPERATOR(op)                                                  \
    inline Lanes operator op(Lanes a, const Lanes& b) {                           \
        for (std::size_t l = 0; l < kLanes; ++l) a.v[l] = a.v[l] op b.v[l];       \
        return a;                                                                 \
    }
PFLIK_LANES_OPERATOR(+)
PFLIK_LANES_OPERATOR(-)
PFLIK_LANES_OPERATOR(*)
PFLIK_LANES_OPERATOR(/)
#undef PFLIK_LANES_OPERATOR

#define PFLIK_LANES_COMPARE(type, op)                                             \
    inline Mask operator op(const type& a, const type& b) {                       \
        Mask r;                                                                   \
        for (std::size_t l = 0; l < kLanes; ++l) r.m[l] = a.v[l] op b.v[l];       \
        return r;                                                                 \
    }
PFLIK_LANES_COMPARE(Lanes, <)
PFLIK_LANES_COMPARE(Lanes, <=)
PFLIK_LANES_COMPARE(Lanes, >)
PFLIK_LANES_COMPARE(Lanes, >=)
PFLIK_LANES_COMPARE(Lanes, ==)
PFLIK_LANES_COMPARE(Index, >=)
#undef PFLIK_LANES_COMPARE

inline Mask operator&(Mask a, const Mask& b) {
    for (std::size_t l = 0; l < kLanes; ++l) a.m[l] = a.m[l] && b.m[l];
    return a;
}

inline Mask operator~(Mask a) {
    for (std::size_t l = 0; l < kLanes; ++l) a.m[l] = !a.m[l];
    return a;
}

// Lane l of a where m is set, of b elsewhere.
inline Lanes select(const Mask& m, const Lanes& a, const Lanes& b) {
    Lanes r;
    for (std::size_t l = 0; l < kLanes; ++l) r.v[l] = m.m[l] ? a.v[l] : b.v[l];
    return r;
}

// Lane l of v negated (its sign bit flipped) where m is set.
inline Lanes negate_where(const Mask& m, Lanes v) {
    for (std::size_t l = 0; l < kLanes; ++l)
        if (m.m[l]) v.v[l] = -v.v[l];
    return v;
}

inline Lanes load(const double* p) {
    Lanes v;
    for (std::size_t l = 0; l < kLanes; ++l) v.v[l] = p[l];
    return v;
}

inline void store(double* p, const Lanes& v) {
    for (std::size_t l = 0; l < kLanes; ++l) p[l] = v.v[l];
}

inline unsigned lane_bits(const Mask& m) { return bits_lane_by_lane(m); }

inline Lanes sqrt_lanes(Lanes v) { return sqrt_lane_by_lane(v); }

inline std::size_t compress_store(const Lanes& p, unsigned bits, std::uint32_t first,
                                  double* values, std::uint32_t* where) {
    return compress_lane_by_lane(p, bits, first, values, where);
}

inline Lanes permute2(const Lanes& a, const Index& pick, const Lanes& b) {
    return permute2_lane_by_lane(a, pick, b);
}

#if PFLIK_ISA_WIDTH == 2
// Pairs: two rows side by side. (a[0], b[0]) from two places.
inline Lanes pair_at(const double* a, const double* b) { return Lanes{{*a, *b}}; }

// (x[0], y[0]) and (x[1], y[1]).
inline Lanes low_lanes(const Lanes& x, const Lanes& y) { return Lanes{{x.v[0], y.v[0]}}; }
inline Lanes high_lanes(const Lanes& x, const Lanes& y) { return Lanes{{x.v[1], y.v[1]}}; }
#endif

// Lane l of v where m is set, +0.0 elsewhere.
inline Lanes keep_where(const Mask& m, const Lanes& v) { return select(m, v, splat(0.0)); }

// Lane l of k plus 1 where m is set.
inline Index count_where(Index k, const Mask& m) {
    for (std::size_t l = 0; l < kLanes; ++l) k.v[l] += m.m[l] ? 1 : 0;
    return k;
}

// The sum of the lanes of k, from lane 0 up.
inline std::int64_t lane_total(const Index& k) {
    std::int64_t t = 0;
    for (std::size_t l = 0; l < kLanes; ++l) t += k.v[l];
    return t;
}
