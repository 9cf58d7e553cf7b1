// The Hilbert keys of a group of particles at once, from their cells.
//
// The cells of kKeyGroup particles lie coordinate by coordinate, particle p's
// cell of coordinate i at cells[i * kKeyGroup + p], each of at most 16 bits.
// The keys are those of hilbert_index (order/curve.hpp), one particle at a
// time, for the same cells and bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pflik::detail {

// Particles whose keys are computed together.
constexpr std::size_t kKeyGroup = 16;

// Skilling's transform and Gray encoding of the group's cells (d
// coordinates of b bits, 1 <= b <= 16, d >= 1), in place: the operations
// of hilbert_index without its branches, where bit q of coordinate i is
// set inverting the bits below it of coordinate 0, elsewhere exchanging
// them with those of coordinate i.
void transform_group(std::uint16_t* cells, std::size_t d, unsigned b);

// The bits of transformed cells spread into one-word keys (2 <= d <= 64,
// b = hilbert_bits(d) or fewer): bit q of coordinate i goes to bit
// q * d + d - 1 - i of the key. A table per coordinate spreads one chunk
// of up to 8 bits, chunk k of them shifted k * chunk * d further.
class BitSpread {
public:
    // Words of the tables for d coordinates of b bits (0 outside 2..64).
    static constexpr std::size_t words(std::size_t d, unsigned b) {
        return d < 2 || d > 64 ? 0 : d << (b < 8 ? b : 8);
    }

    BitSpread() = default;
    // The tables, written into `table` (words(d, b) values).
    BitSpread(std::size_t d, unsigned b, std::uint64_t* table);

    // keys[p] for the group's first g particles (g <= kKeyGroup).
    void keys(const std::uint16_t* cells, std::size_t g, std::uint64_t* keys) const;

private:
    std::size_t d_ = 0;
    unsigned chunk_bits_ = 0, chunks_ = 0;
    const std::uint64_t* table_ = nullptr;
};

// The keys of W = hilbert_words(d) words of the group's first g particles
// with one bit per coordinate (any d >= 1): coordinate i's bit at bit
// e = d - 1 - i of the words' big integer, particle p's words at
// keys + p * W.
void bit_keys(const std::uint16_t* cells, std::size_t d, std::size_t g, std::uint64_t* keys);

}  // namespace pflik::detail
