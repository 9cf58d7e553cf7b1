// Lane primitives for AVX-512F, 8 lanes (GCC and Clang): GNU vectors of
// eight doubles (gnu_vectors.hpp) in the 512-bit registers, with AVX-512F
// for the primitives the compiler would not find by itself. Compiled only
// by functions under an AVX-512F target switch. Each primitive here is one
// instruction or two; the code that uses them is shared with the portable
// lanes (portable.hpp), which the tests run with 2, 4 and 8 lanes.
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
// file scope and after the target switch.
#pragma once

#ifndef PFLIK_ISA_WIDTH
#define PFLIK_ISA_WIDTH 8
#endif
static_assert(PFLIK_ISA_WIDTH == 8, "AVX-512 lanes are eight doubles");

#include "util/isa/gnu_vectors.hpp"
#include "util/isa/lane_loops.hpp"

constexpr bool kNativeLanes = true;
// Rows of neighbouring blocks are gathered by permuting whole blocks.
constexpr bool kPermuteGather = true;
#define PFLIK_ISA_UNROLL_ROWS

// Bit l set where lane l of m is set.
PFLIK_LANES_INLINE unsigned lane_bits(Mask m) {
    return _mm512_test_epi64_mask((__m512i)m, (__m512i)m);
}

// Lane-wise square root, exactly rounded: every lane equals std::sqrt of it.
PFLIK_LANES_INLINE Lanes sqrt_lanes(Lanes v) {
    return (Lanes)_mm512_maskz_sqrt_pd(0xff, (__m512d)v);
}

// The lanes of p selected by bits to values[0...], first + l to
// where[0...], lowest lane first; returns how many. Writes W places of
// each: the selected lanes packed in registers and stored whole.
PFLIK_LANES_INLINE std::size_t compress_store(const Lanes& p, unsigned bits, std::uint32_t first,
                                              double* values, std::uint32_t* where) {
    const __m512i at = _mm512_add_epi64(_mm512_set1_epi64(first),
                                        _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
    const __mmask8 k = static_cast<__mmask8>(bits);
    store(values, (Lanes)_mm512_maskz_compress_pd(k, (__m512d)p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(where),
                        _mm512_maskz_cvtepi64_epi32(0xff, _mm512_maskz_compress_epi64(k, at)));
    return static_cast<std::size_t>(__builtin_popcount(bits));
}

// Lane l of the result is lane k of a when k < 8, lane k - 8 of b
// otherwise, k = pick[l] mod 16 (the instruction reads the low four bits).
PFLIK_LANES_INLINE Lanes permute2(const Lanes& a, const Index& pick, const Lanes& b) {
    return (Lanes)_mm512_permutex2var_pd((__m512d)a, (__m512i)pick, (__m512d)b);
}
