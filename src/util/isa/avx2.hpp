// Lane primitives for AVX2, 4 lanes (GCC and Clang): GNU vectors of four
// doubles (gnu_vectors.hpp) in the 256-bit registers, with AVX2 for the
// primitives the compiler would not find by itself. Compiled only by
// functions under an AVX2 target switch.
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
#define PFLIK_ISA_WIDTH 4
#endif
static_assert(PFLIK_ISA_WIDTH == 4, "AVX2 lanes are four doubles");

#include "util/isa/gnu_vectors.hpp"
#include "util/isa/lane_loops.hpp"

constexpr bool kNativeLanes = true;
constexpr bool kPermuteGather = false;

// Unrolls the loop that follows by four: the rows of a column pass run
// with a quarter of the loop's branches (where it pays: bench/README.md,
// "The rest of a call").
#if defined(__clang__)
#define PFLIK_ISA_UNROLL_ROWS _Pragma("unroll 4")
#else
#define PFLIK_ISA_UNROLL_ROWS _Pragma("GCC unroll 4")
#endif

// Bit l set where lane l of m is set.
PFLIK_LANES_INLINE unsigned lane_bits(Mask m) {
    return static_cast<unsigned>(_mm256_movemask_pd((__m256d)m));
}

// Lane-wise square root, exactly rounded: every lane equals std::sqrt of it.
PFLIK_LANES_INLINE Lanes sqrt_lanes(Lanes v) { return (Lanes)_mm256_sqrt_pd((__m256d)v); }

// For each set of lanes `bits` of four, one line of 64 bytes: the indices
// of the 32-bit halves of the selected doubles, then the selected lane
// numbers, lowest lane first; the places past them hold lane 0.
struct alignas(64) CompressLine {
    std::int32_t halves[8];
    std::int32_t lanes[4];
    std::int32_t unused[4];
};
struct Compress4 {
    CompressLine line[16];
    constexpr Compress4() : line{} {
        for (unsigned bits = 0; bits < 16; ++bits) {
            unsigned k = 0;
            for (unsigned l = 0; l < 4; ++l) {
                if (((bits >> l) & 1u) == 0) continue;
                line[bits].halves[2 * k] = static_cast<std::int32_t>(2 * l);
                line[bits].halves[2 * k + 1] = static_cast<std::int32_t>(2 * l + 1);
                line[bits].lanes[k] = static_cast<std::int32_t>(l);
                ++k;
            }
            for (; k < 4; ++k) line[bits].halves[2 * k + 1] = 1;
        }
    }
};
constexpr Compress4 kCompress4{};

// The lanes of p selected by bits to values[0...], first + l to
// where[0...], lowest lane first; returns how many. Writes W places of
// each: the selected doubles moved to the front as pairs of 32-bit halves
// by one lane permutation (kCompress4), their lane numbers likewise.
PFLIK_LANES_INLINE std::size_t compress_store(const Lanes& p, unsigned bits, std::uint32_t first,
                                              double* values, std::uint32_t* where) {
    const CompressLine& line = kCompress4.line[bits];
    const __m256i pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(line.halves));
    const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(line.lanes));
    _mm256_storeu_ps(reinterpret_cast<float*>(values),
                     _mm256_permutevar8x32_ps(_mm256_castpd_ps((__m256d)p), pick));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(where),
                     _mm_add_epi32(_mm_set1_epi32(static_cast<int>(first)), lanes));
    return static_cast<std::size_t>(__builtin_popcount(bits));
}

// permute2_lane_by_lane (lane_loops.hpp).
PFLIK_LANES_INLINE Lanes permute2(const Lanes& a, const Index& pick, const Lanes& b) {
    return permute2_lane_by_lane(a, pick, b);
}
