#include "order/curve.hpp"

#include <cstring>

namespace pflik::detail {

void hilbert_index(std::uint32_t* X, std::size_t d, unsigned b, std::uint64_t* words) {
    const std::size_t W = hilbert_words(d);
    for (std::size_t w = 0; w < W; ++w) words[w] = 0;
    if (d == 0 || b == 0) return;
    const std::uint32_t M = std::uint32_t{1} << (b - 1);
    // Inverse undo (Skilling's AxestoTranspose).
    for (std::uint32_t Q = M; Q > 1; Q >>= 1) {
        const std::uint32_t P = Q - 1;
        for (std::size_t i = 0; i < d; ++i) {
            if ((X[i] & Q) != 0) {
                X[0] ^= P;
            } else {
                const std::uint32_t t = (X[0] ^ X[i]) & P;
                X[0] ^= t;
                X[i] ^= t;
            }
        }
    }
    // Gray encode.
    for (std::size_t i = 1; i < d; ++i) X[i] ^= X[i - 1];
    std::uint32_t t = 0;
    for (std::uint32_t Q = M; Q > 1; Q >>= 1)
        if ((X[d - 1] & Q) != 0) t ^= Q - 1;
    for (std::size_t i = 0; i < d; ++i) X[i] ^= t;
    // Bit k of the index (k = 0 the most significant of its d * b bits),
    // bit b - 1 - k / d of coordinate k % d, has the value 2^e,
    // e = d * b - 1 - k, in the words' big integer.
    const std::size_t bits = d * b;
    std::size_t k = 0;
    for (unsigned q = b; q-- > 0;) {
        for (std::size_t i = 0; i < d; ++i, ++k) {
            const std::size_t e = bits - 1 - k;
            words[W - 1 - e / 64] |= static_cast<std::uint64_t>((X[i] >> q) & 1u) << (e % 64);
        }
    }
}

std::uint64_t value_key(double x) {
    if (x != x) return 0;
    if (x == 0.0) x = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace pflik::detail
