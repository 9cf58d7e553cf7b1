// Random deviates: the seeded uniform source and standard normal deviates
// by inversion of the normal distribution function.
#pragma once

#include <cstdint>
#include <random>

namespace pflik {

// One stream of uniform deviates in [0, 1), owned by one filter call.
//
// The generator is std::mt19937_64 seeded through std::seed_seq{s, s, s};
// each draw is (next() >> 11) * 2^-53, the top 53 bits of one 64-bit output.
// Both are fixed by the C++ standard, so every conforming library gives the
// same stream for the same seed.
class UniformSource {
public:
    explicit UniformSource(std::int32_t seed) { seed_uniform(seed); }

    // Restarts the stream from the seed array (seed, seed, seed).
    void seed_uniform(std::int32_t seed) {
        std::seed_seq seq{seed, seed, seed};
        engine_.seed(seq);
    }

    // Next deviate in [0, 1); advances the stream by one step.
    double draw_uniform() {
        return static_cast<double>(engine_() >> 11) * 0x1p-53;
    }

private:
    std::mt19937_64 engine_;
};

// Inverse of the standard normal distribution function, AS 241 (PPND16):
// p <= 0 gives -DBL_MAX, p >= 1 gives +DBL_MAX, 0 < p < 1 a finite value,
// NaN gives NaN. Central region |p - 0.5| <= 0.425; tails split at r = 5.
double normal_quantile(double p);

// Fills v(1..n) with standard normal deviates: first draws all n uniforms in
// order, then converts each in place with normal_quantile. Draws nothing for
// n <= 0.
void draw_normals(std::int32_t n, double* v, UniformSource& source);

}  // namespace pflik
