// Lane vectors as GNU vector types (GCC and Clang): W = kLanes doubles
// with element-wise +, -, *, /, comparisons giving a Mask, and lane access
// v[l]; the compiler maps them onto the registers of the enclosing target.
// Every operation here is the IEEE double operation of each lane, or moves
// bits unchanged, so a lane computes exactly what the scalar code does.
//
// Included by the instruction sets' headers (sse2.hpp, avx2.hpp,
// avx512.hpp, vector.hpp) inside their includer's namespace, with
// PFLIK_ISA_WIDTH set to W (2, 4 or 8).
#pragma once

typedef double Lanes __attribute__((vector_size(PFLIK_ISA_WIDTH * sizeof(double))));
typedef std::int64_t Index __attribute__((vector_size(PFLIK_ISA_WIDTH * sizeof(std::int64_t))));
// All bits set in a lane where a comparison holds, none elsewhere.
typedef Index Mask;

constexpr std::size_t kLanes = PFLIK_ISA_WIDTH;

#define PFLIK_LANES_INLINE inline __attribute__((always_inline))

// Every lane x, bit for bit (-0 stays -0, NaN keeps its payload).
PFLIK_LANES_INLINE Lanes splat(double x) {
#if PFLIK_ISA_WIDTH == 2
    return Lanes{x, x};
#elif PFLIK_ISA_WIDTH == 4
    return Lanes{x, x, x, x};
#elif PFLIK_ISA_WIDTH == 8
    return Lanes{x, x, x, x, x, x, x, x};
#else
#error "PFLIK_ISA_WIDTH must be 2, 4 or 8"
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

// W doubles from p, which need no alignment.
PFLIK_LANES_INLINE Lanes load(const double* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

PFLIK_LANES_INLINE void store(double* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); }
