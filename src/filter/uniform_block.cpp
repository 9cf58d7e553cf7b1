#include "uniform_block.hpp"

#include "batch.hpp"

#include <cstring>
#include <random>

namespace pflik::detail {
namespace {

// The double whose bits are b.
inline double from_bits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

constexpr std::size_t kN = 312;
constexpr std::size_t kM = 156;
constexpr std::uint64_t kMatrixA = 0xb5026f5aa96619e9ULL;
constexpr std::uint64_t kUpper = 0xffffffff80000000ULL;  // the top w - r = 33 bits
constexpr std::uint64_t kLower = 0x000000007fffffffULL;  // the low r = 31 bits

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

}  // namespace

UniformBlock::UniformBlock(std::int32_t seed) {
    // seed(Sseq&) of [rand.eng.mers]: 2 * n 32-bit values from the seed
    // sequence, two per word, low half first; an all-zero state (in its
    // significant bits) is replaced by 2^63.
    std::seed_seq seq{seed, seed, seed};
    std::uint32_t a[2 * kN];
    seq.generate(a, a + 2 * kN);
    bool zero = true;
    for (std::size_t i = 0; i < kN; ++i) {
        state_[i] = static_cast<std::uint64_t>(a[2 * i]) |
                    (static_cast<std::uint64_t>(a[2 * i + 1]) << 32);
        if ((i == 0 ? state_[i] & kUpper : state_[i]) != 0) zero = false;
    }
    if (zero) state_[0] = 0x8000000000000000ULL;
    next_ = kN;
#if PFLIK_X86_DISPATCH
    __builtin_cpu_init();
    wide_ = __builtin_cpu_supports("avx2");
    widest_ = __builtin_cpu_supports("avx512f");
#endif
}

namespace {

// Renews the 312 state words and writes their tempered doubles to block.
inline void regenerate_words(std::uint64_t* x, double* block) {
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

void regenerate_baseline(std::uint64_t* x, double* block) { regenerate_words(x, block); }

#if PFLIK_X86_DISPATCH
// The same integer and exact floating-point operations in 4-lane vectors.
__attribute__((target("avx2"))) void regenerate_avx2(std::uint64_t* x, double* block) {
    regenerate_words(x, block);
}

// And in 8-lane vectors.
__attribute__((target("avx512f"))) void regenerate_avx512(std::uint64_t* x, double* block) {
    regenerate_words(x, block);
}
#endif

}  // namespace

void UniformBlock::regenerate() {
#if PFLIK_X86_DISPATCH
    if (widest_) {
        regenerate_avx512(state_, block_);
        next_ = 0;
        return;
    }
    if (wide_) {
        regenerate_avx2(state_, block_);
        next_ = 0;
        return;
    }
#endif
    regenerate_baseline(state_, block_);
    next_ = 0;
}

void UniformBlock::fill(double* out, std::size_t n) {
    while (n > 0) {
        if (next_ == kN) regenerate();
        std::size_t take = kN - next_;
        if (take > n) take = n;
        for (std::size_t i = 0; i < take; ++i) out[i] = block_[next_ + i];
        out += take;
        next_ += take;
        n -= take;
    }
}

void UniformBlock::fill_lanes(double* out, std::size_t count, std::size_t per,
                              std::size_t lanes) {
    for (std::size_t b = 0; b < count; b += lanes) {
        const std::size_t w = count - b < lanes ? count - b : lanes;
        double* const batch = out + b * per;
        if (kN - next_ >= w * per) {
            // The whole batch from the current block, row by row.
            const double* const from = block_ + next_;
            for (std::size_t c = 0; c < per; ++c)
                for (std::size_t l = 0; l < w; ++l) batch[c * w + l] = from[l * per + c];
            next_ += w * per;
            continue;
        }
        for (std::size_t l = 0; l < w; ++l) {
            double* const to = batch + l;
            std::size_t c = 0;
            while (c < per) {
                if (next_ == kN) regenerate();
                std::size_t take = kN - next_;
                if (take > per - c) take = per - c;
                for (std::size_t i = 0; i < take; ++i) to[(c + i) * w] = block_[next_ + i];
                next_ += take;
                c += take;
            }
        }
    }
}

}  // namespace pflik::detail
