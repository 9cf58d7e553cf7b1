// The Hilbert curve through a grid of cells, and the key of a single
// coordinate.
//
// A cloud of d coordinates is keyed by cells of b = hilbert_bits(d) bits
// per coordinate (order/cell_table.hpp): the key is the d*b-bit index of the
// cells on the Hilbert curve of Skilling ("Programming the Hilbert curve",
// 2004), the transposed coordinates of his AxestoTranspose read from the
// top bit of the first coordinate to the last bit of the last one, in
// hilbert_words(d) 64-bit words, the most significant first.
//        d    1   2   3   4   5   6   7   8  ...  16  ...  32  33..64  >64
//        b   (64) 32  21  16  12  10   9   8  ...   4  ...   2     1     1
// With d = 1 the key is the value itself (value_key).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pflik::detail {

// b = floor(64 / d) bits per coordinate, 1 when d > 64, 0 when d = 0.
constexpr unsigned hilbert_bits(std::size_t d) {
    if (d == 0) return 0;
    return d <= 64 ? static_cast<unsigned>(64 / d) : 1u;
}

// ceil(d / 64) words per key, at least one (d = 0 included).
constexpr std::size_t hilbert_words(std::size_t d) { return d <= 64 ? 1 : (d + 63) / 64; }

// The Hilbert index of the cells (d values of b bits each, overwritten by
// their transposed form) into words (hilbert_words(d) of them): Skilling's
// transform and Gray encoding, then the bits read out. d = 0 or b = 0
// gives the index 0.
void hilbert_index(std::uint32_t* cells, std::size_t d, unsigned b, std::uint64_t* words);

// The key of a single coordinate x: its bits made to sort as unsigned
// integers in the order of the doubles, -0 equal to +0 and NaN (key 0)
// before every other value.
std::uint64_t value_key(double x);

}  // namespace pflik::detail
