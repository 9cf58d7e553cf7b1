// The uniform stream of pflik::UniformSource, produced a block at a time.
//
// UniformSource draws (x >> 11) * 2^-53 from std::mt19937_64 seeded with
// std::seed_seq{s, s, s}. This class holds the same 64-bit Mersenne
// Twister (MT19937-64: n = 312, m = 156, r = 31) with the seeding the C++
// standard prescribes (the seed sequence's words from
// pflik::detail::triple_seed_words), and renews all 312 state words at once with the
// block generator of the filter's kernel table (random/mt_block.hpp,
// inlined into each batched/kernels/kernels_*.cpp), so it gives the same
// doubles in the same order as UniformSource at a fraction of the cost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pflik::detail {

// Values of a stretch of the stream in the lane order of fill_lanes: the
// count * per values `stream` holds, per for each of count particles in
// turn, into out as fill_lanes would draw them.
void stream_to_lanes(const double* stream, double* out, std::size_t count, std::size_t per,
                     std::size_t lanes);

class UniformBlock {
public:
    static constexpr std::size_t kWords = 312;

    // Renews the kWords state words x and writes the tempered outputs of the
    // new state, as doubles in [0, 1), to block.
    using Regenerate = void (*)(std::uint64_t* x, double* block);

    UniformBlock(std::int32_t seed, Regenerate regenerate);

    // The next n deviates of the stream into out[0..n).
    void fill(double* out, std::size_t n);

    // The next count * per deviates of the stream, per for each of count
    // particles in turn, into out[0..count * per) arranged for batches of
    // `lanes` particles: particle p = b + l of the batch at b (b a multiple
    // of lanes, w = min(lanes, count - b) particles) puts its value c at
    // out[b * per + c * w + l], so each batch holds row after row of w
    // values, one per particle in order. Only the positions differ from
    // fill; the values are drawn in the same order.
    void fill_lanes(double* out, std::size_t count, std::size_t per, std::size_t lanes);

    // The next deviate.
    double draw() {
        double u;
        fill(&u, 1);
        return u;
    }

private:
    void regenerate();

    std::uint64_t state_[kWords];
    // Tempered outputs of the current state, as doubles in [0, 1).
    double block_[kWords];
    std::size_t next_;
    Regenerate regenerate_;
};

}  // namespace pflik::detail
