// One block of MT19937-64: the 312 state words renewed at once and their
// tempered outputs as the stream's doubles, in loops the compiler
// vectorises. The functions are inline and carry no target of their own:
// each batched/kernels/kernels_*.cpp includes this header before any
// target switch and calls regenerate from the kernel table's regenerate
// (batched/kernels/kernels.hpp), which is compiled for that file's
// instruction set. The loops are built for that instruction set only where
// regenerate is inlined there (as the Release build does); a copy the
// compiler keeps out of line is built for the command-line target, the
// same in every file, so whichever copy the linker keeps runs on every CPU
// the build is for. Every variant performs the same integer and exact
// floating-point operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pflik::detail::mt_block {

constexpr std::size_t kN = 312;
constexpr std::size_t kM = 156;
constexpr std::uint64_t kMatrixA = 0xb5026f5aa96619e9ULL;
constexpr std::uint64_t kUpper = 0xffffffff80000000ULL;  // the top w - r = 33 bits
constexpr std::uint64_t kLower = 0x000000007fffffffULL;  // the low r = 31 bits

// The double whose bits are b.
inline double from_bits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Word i of the next state from words i and i + 1 of the current one and
// the word m places on: x ^ (y >> 1) ^ (a if y is odd), y the top bits of
// the first word joined to the low bits of the second.
inline std::uint64_t twist(std::uint64_t far, std::uint64_t here, std::uint64_t next) {
    const std::uint64_t y = (here & kUpper) | (next & kLower);
    return far ^ (y >> 1) ^ ((0 - (y & 1)) & kMatrixA);
}

// v * 2^-53 for v < 2^53, exactly as static_cast<double>(v) * 2^-53: v
// splits into its top 32 and low 21 bits, each is made exact by the
// 2^52 exponent trick, and (hi * 2^21 + lo) is exact below 2^53. Unlike a
// 64-bit integer conversion this vectorises on every x86-64.
inline double to_unit(std::uint64_t v) {
    const double hi = from_bits(0x4330000000000000ULL | (v >> 21)) - 0x1p52;
    const double lo = from_bits(0x4330000000000000ULL | (v & 0x1fffffULL)) - 0x1p52;
    return (hi * 0x1p21 + lo) * 0x1p-53;
}

// Renews the 312 state words x and writes their tempered doubles to block.
inline void regenerate(std::uint64_t* x, double* block) {
    // Words below n - m take their far word from the old upper part; the
    // rest from words already renewed; the last wraps to the new word 0.
    for (std::size_t i = 0; i < kN - kM; ++i) x[i] = twist(x[i + kM], x[i], x[i + 1]);
    for (std::size_t i = kN - kM; i < kN - 1; ++i) x[i] = twist(x[i + kM - kN], x[i], x[i + 1]);
    x[kN - 1] = twist(x[kM - 1], x[kN - 1], x[0]);

    // Tempering, then the top 53 bits scaled by 2^-53, as UniformSource.
    for (std::size_t i = 0; i < kN; ++i) {
        std::uint64_t z = x[i];
        z ^= (z >> 29) & 0x5555555555555555ULL;
        z ^= (z << 17) & 0x71d67fffeda60000ULL;
        z ^= (z << 37) & 0xfff7eee000000000ULL;
        z ^= z >> 43;
        block[i] = to_unit(z >> 11);
    }
}

}  // namespace pflik::detail::mt_block
