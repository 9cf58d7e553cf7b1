// Lane vectors for the batched kernels: W doubles, one per particle of a
// batch, with element-wise +, -, *, / and lane access v[l]. Each operation
// is the IEEE double operation of its lanes, so a lane computes exactly
// what the scalar code computes.
//
// Included by kernels.hpp once per instruction set, inside that
// instruction set's namespace, with PFLIK_BATCH_LANES set to W and, for the
// x86 vector sets, PFLIK_BATCH_AVX2 or PFLIK_BATCH_AVX512 set to 1 (the
// including file has included <immintrin.h> before its target switch).
// With GCC or Clang the type is a GNU vector, which the compiler maps onto
// the widest registers the enclosing target allows; elsewhere, or when
// PFLIK_PORTABLE_LANES is defined, it is a plain array whose loops the
// compiler may vectorise.
//
// Besides arithmetic: lane masks from comparisons, a bitwise select, an
// exactly rounded square root and unaligned loads and stores. Index holds
// one 64-bit integer per lane.
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && !defined(PFLIK_PORTABLE_LANES)

typedef double Lanes __attribute__((vector_size(PFLIK_BATCH_LANES * sizeof(double))));
typedef std::int64_t Index __attribute__((vector_size(PFLIK_BATCH_LANES * sizeof(std::int64_t))));
// All bits set in a lane where a comparison holds, none elsewhere.
typedef Index Mask;

#define PFLIK_LANES_INLINE inline __attribute__((always_inline))

// Every lane x, bit for bit (-0 stays -0, NaN keeps its payload).
PFLIK_LANES_INLINE Lanes splat(double x) {
#if PFLIK_BATCH_LANES == 2
    return Lanes{x, x};
#elif PFLIK_BATCH_LANES == 4
    return Lanes{x, x, x, x};
#elif PFLIK_BATCH_LANES == 8
    return Lanes{x, x, x, x, x, x, x, x};
#else
#error "PFLIK_BATCH_LANES must be 2, 4 or 8"
#endif
}

PFLIK_LANES_INLINE Index splat_index(std::int64_t x) { return Index{} + x; }

// Lane l of the result is lane l of a where m is set, of b elsewhere; the
// bits are moved unchanged.
PFLIK_LANES_INLINE Lanes select(Mask m, Lanes a, Lanes b) {
    Index ia, ib;
    __builtin_memcpy(&ia, &a, sizeof ia);
    __builtin_memcpy(&ib, &b, sizeof ib);
    const Index r = (ia & m) | (ib & ~m);
    Lanes out;
    __builtin_memcpy(&out, &r, sizeof out);
    return out;
}

// Lane l of v with its sign bit flipped where m is set, as the scalar -x.
PFLIK_LANES_INLINE Lanes negate_where(Mask m, Lanes v) {
    Index iv;
    __builtin_memcpy(&iv, &v, sizeof iv);
    iv = iv ^ (m & splat_index(static_cast<std::int64_t>(0x8000000000000000ULL)));
    __builtin_memcpy(&v, &iv, sizeof v);
    return v;
}

// Bit l set where lane l of m is set.
PFLIK_LANES_INLINE unsigned lane_bits(Mask m) {
#if PFLIK_BATCH_AVX512
    return _mm512_test_epi64_mask((__m512i)m, (__m512i)m);
#elif PFLIK_BATCH_AVX2
    return static_cast<unsigned>(_mm256_movemask_pd((__m256d)m));
#elif defined(__SSE2__) && PFLIK_BATCH_LANES == 2
    return static_cast<unsigned>(_mm_movemask_pd((__m128d)m));
#else
    unsigned bits = 0;
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) bits |= (m[l] != 0 ? 1u : 0u) << l;
    return bits;
#endif
}

// Lane-wise square root; IEEE square roots are exactly rounded, so every
// lane equals std::sqrt of it.
PFLIK_LANES_INLINE Lanes sqrt_lanes(Lanes v) {
#if PFLIK_BATCH_AVX512
    return (Lanes)_mm512_maskz_sqrt_pd(0xff, (__m512d)v);
#elif PFLIK_BATCH_AVX2
    return (Lanes)_mm256_sqrt_pd((__m256d)v);
#elif defined(__SSE2__) && PFLIK_BATCH_LANES == 2
    return (Lanes)_mm_sqrt_pd((__m128d)v);
#else
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) v[l] = __builtin_sqrt(v[l]);
    return v;
#endif
}

PFLIK_LANES_INLINE Lanes load(const double* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

PFLIK_LANES_INLINE void store(double* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); }

#else

struct Lanes {
    double v[PFLIK_BATCH_LANES];
    double& operator[](std::size_t l) { return v[l]; }
    double operator[](std::size_t l) const { return v[l]; }
};

struct Index {
    std::int64_t v[PFLIK_BATCH_LANES];
    std::int64_t& operator[](std::size_t l) { return v[l]; }
    std::int64_t operator[](std::size_t l) const { return v[l]; }
};

struct Mask {
    bool m[PFLIK_BATCH_LANES];
    bool operator[](std::size_t l) const { return m[l]; }
};

#define PFLIK_LANES_INLINE inline

inline Lanes splat(double x) {
    Lanes r;
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) r.v[l] = x;
    return r;
}

inline Index splat_index(std::int64_t x) {
    Index r;
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) r.v[l] = x;
    return r;
}

#define PFLIK_LANES_OPERATOR(op)                                               \
    inline Lanes operator op(Lanes a, const Lanes& b) {                        \
        for (int l = 0; l < PFLIK_BATCH_LANES; ++l) a.v[l] = a.v[l] op b.v[l]; \
        return a;                                                              \
    }
PFLIK_LANES_OPERATOR(+)
PFLIK_LANES_OPERATOR(-)
PFLIK_LANES_OPERATOR(*)
PFLIK_LANES_OPERATOR(/)
#undef PFLIK_LANES_OPERATOR

#define PFLIK_LANES_COMPARE(op)                                                 \
    inline Mask operator op(const Lanes& a, const Lanes& b) {                   \
        Mask r;                                                                 \
        for (int l = 0; l < PFLIK_BATCH_LANES; ++l) r.m[l] = a.v[l] op b.v[l]; \
        return r;                                                               \
    }
PFLIK_LANES_COMPARE(<)
PFLIK_LANES_COMPARE(<=)
PFLIK_LANES_COMPARE(>)
PFLIK_LANES_COMPARE(>=)
#undef PFLIK_LANES_COMPARE

inline Mask operator&(Mask a, const Mask& b) {
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) a.m[l] = a.m[l] && b.m[l];
    return a;
}

inline Mask operator~(Mask a) {
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) a.m[l] = !a.m[l];
    return a;
}

inline Lanes select(const Mask& m, const Lanes& a, const Lanes& b) {
    Lanes r;
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) r.v[l] = m.m[l] ? a.v[l] : b.v[l];
    return r;
}

inline Lanes negate_where(const Mask& m, Lanes v) {
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l)
        if (m.m[l]) v.v[l] = -v.v[l];
    return v;
}

inline unsigned lane_bits(const Mask& m) {
    unsigned bits = 0;
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) bits |= (m.m[l] ? 1u : 0u) << l;
    return bits;
}

inline Lanes sqrt_lanes(Lanes v) {
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) v.v[l] = std::sqrt(v.v[l]);
    return v;
}

inline Lanes load(const double* p) {
    Lanes v;
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) v.v[l] = p[l];
    return v;
}

inline void store(double* p, const Lanes& v) {
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) p[l] = v.v[l];
}

#endif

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

constexpr std::size_t kLanes = PFLIK_BATCH_LANES;
