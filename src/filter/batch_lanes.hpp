// Lane vectors for the batched kernels: W doubles, one per particle of a
// batch, with element-wise +, -, *, / and lane access v[l]. Each operation
// is the IEEE double operation of its lanes, so a lane computes exactly
// what the scalar code computes.
//
// Included by batch_kernels.hpp once per instruction set, inside that
// instruction set's namespace, with PFLIK_BATCH_LANES set to W. With GCC or
// Clang the type is a GNU vector, which the compiler maps onto the widest
// registers the enclosing target allows; elsewhere it is a plain array
// whose loops the compiler may vectorise.

#if defined(__GNUC__) || defined(__clang__)

typedef double Lanes __attribute__((vector_size(PFLIK_BATCH_LANES * sizeof(double))));

// Every lane x, bit for bit (-0 stays -0, NaN keeps its payload).
inline __attribute__((always_inline)) Lanes splat(double x) {
#if PFLIK_BATCH_LANES == 2
    return Lanes{x, x};
#elif PFLIK_BATCH_LANES == 4
    return Lanes{x, x, x, x};
#elif PFLIK_BATCH_LANES == 8
    return Lanes{x, x, x, x, x, x, x, x};
#elif PFLIK_BATCH_LANES == 16
    return Lanes{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x};
#else
#error "PFLIK_BATCH_LANES must be 2, 4, 8 or 16"
#endif
}

// Lane l holds a non-zero value when lo <= v[l] <= hi (false for NaN).
inline __attribute__((always_inline)) auto within(Lanes v, double lo, double hi) {
    return (v >= splat(lo)) & (v <= splat(hi));
}

#else

struct Lanes {
    double v[PFLIK_BATCH_LANES];
    double& operator[](std::size_t l) { return v[l]; }
    double operator[](std::size_t l) const { return v[l]; }
};

inline Lanes splat(double x) {
    Lanes r;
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

struct LaneMask {
    bool m[PFLIK_BATCH_LANES];
    bool operator[](std::size_t l) const { return m[l]; }
};

inline LaneMask within(const Lanes& v, double lo, double hi) {
    LaneMask r;
    for (int l = 0; l < PFLIK_BATCH_LANES; ++l) r.m[l] = v.v[l] >= lo && v.v[l] <= hi;
    return r;
}

#endif

constexpr std::size_t kLanes = PFLIK_BATCH_LANES;
