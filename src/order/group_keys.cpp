/*
 * Turns the cells of a group of particles into Hilbert keys in two stages. transform_group first
 * rewrites the cells in place into the curve's transposed form; then BitSpread::keys gathers their
 * bits by table lookup into one-word keys, or bit_keys does so for one bit per coordinate and any
 * number of words. The stages share one layout, a row of kKeyGroup cells per coordinate, so the
 * stride stays kKeyGroup for a short group too. The transform works on all lanes, the gathering
 * only on the first g.
 */
#include "order/group_keys.hpp"

#include <cstring>

#include "order/curve.hpp"

namespace pflik::detail {
namespace {

// One coordinate's cells of the group, written as loops over the lanes of
// fixed length, which compilers map onto the target's vector registers.
struct Lanes {
    std::uint16_t v[kKeyGroup];
};

Lanes load(const std::uint16_t* p) {
    Lanes a;
    std::memcpy(a.v, p, sizeof a.v);
    return a;
}

void store(std::uint16_t* p, const Lanes& a) { std::memcpy(p, a.v, sizeof a.v); }

Lanes operator^(const Lanes& a, const Lanes& b) {
    Lanes r;
    for (std::size_t p = 0; p < kKeyGroup; ++p)
        r.v[p] = static_cast<std::uint16_t>(a.v[p] ^ b.v[p]);
    return r;
}

Lanes operator&(const Lanes& a, const Lanes& b) {
    Lanes r;
    for (std::size_t p = 0; p < kKeyGroup; ++p)
        r.v[p] = static_cast<std::uint16_t>(a.v[p] & b.v[p]);
    return r;
}

Lanes all(std::uint16_t value) {
    Lanes r;
    for (std::size_t p = 0; p < kKeyGroup; ++p) r.v[p] = value;
    return r;
}

// P in the lanes whose bit q is set, 0 in the others.
Lanes where_set(const Lanes& a, unsigned q, std::uint16_t P) {
    Lanes r;
    // 0u - 1 wraps to all ones and 0u - 0 is zero, so the mask keeps or clears P without a branch.
    for (std::size_t p = 0; p < kKeyGroup; ++p)
        r.v[p] = static_cast<std::uint16_t>(P & (0u - ((a.v[p] >> q) & 1u)));
    return r;
}

// The bits below bit q, the mask P = 2^q - 1 of each level of the curve.
std::uint16_t below(unsigned q) { return static_cast<std::uint16_t>((1u << q) - 1); }

}  // namespace

void transform_group(std::uint16_t* X, std::size_t d, unsigned b) {
    constexpr std::size_t G = kKeyGroup;
    Lanes x0 = load(X);
    // Bit 0 has no bits below it, so the levels end at q = 1 and b = 1 skips the loop. b = 0 would
    // wrap q.
    for (unsigned q = b - 1; q >= 1; --q) {
        const std::uint16_t P = below(q);
        // Coordinate 0 exchanged with itself changes nothing, so only its inversion is left.
        x0 = x0 ^ where_set(x0, q, P);
        for (std::size_t i = 1; i < d; ++i) {
            Lanes xi = load(X + i * G);
            const Lanes set = where_set(xi, q, P);
            // A lane has either set = P or a possibly nonzero t, never both. With P = 3 and x0 =
            // 1, xi = 6 at q = 2 gives set = 3, t = 0 and x0 = 2; xi = 2 gives t = 3, which swaps
            // the two.
            const Lanes t = (x0 ^ xi) & (all(P) ^ set);
            x0 = x0 ^ set ^ t;
            xi = xi ^ t;
            store(X + i * G, xi);
        }
    }
    // Gray encode: each coordinate xor the previous one, then all xor t.
    Lanes previous = x0;
    store(X, x0);
    for (std::size_t i = 1; i < d; ++i) {
        // Uses the row already encoded, not the original one, and ends as the last coordinate,
        // from which t is built.
        previous = previous ^ load(X + i * G);
        store(X + i * G, previous);
    }
    Lanes t = all(0);
    for (unsigned q = b - 1; q >= 1; --q) t = t ^ where_set(previous, q, below(q));
    for (std::size_t i = 0; i < d; ++i) store(X + i * G, load(X + i * G) ^ t);
}

BitSpread::BitSpread(std::size_t d, unsigned b, std::uint64_t* table)
    : d_(d), chunk_bits_(b < 8 ? b : 8), table_(table) {
    // Rounded up: 12 bits take two chunks, of 8 and 4 bits.
    chunks_ = (b + chunk_bits_ - 1) / chunk_bits_;
    const std::size_t entries = std::size_t{1} << chunk_bits_;
    for (std::size_t i = 0; i < d; ++i) {
        for (std::size_t v = 0; v < entries; ++v) {
            std::uint64_t word = 0;
            // For d = 3 and i = 0, v = 5 sets bits 2 and 8, so the word is 260.
            for (unsigned q = 0; q < chunk_bits_; ++q)
                word |= static_cast<std::uint64_t>((v >> q) & 1u) << (q * d + d - 1 - i);
            table[i * entries + v] = word;
        }
    }
}

void BitSpread::keys(const std::uint16_t* cells, std::size_t g, std::uint64_t* keys) const {
    constexpr std::size_t G = kKeyGroup;
    const std::size_t d = d_;
    const std::size_t entries = std::size_t{1} << chunk_bits_;
    const std::uint64_t* const spread = table_;
    // With one chunk the cell is the table index unmasked, so it must be below 2^b.
    if (chunks_ == 1) {
        for (std::size_t p = 0; p < g; ++p) {
            std::uint64_t key = 0;
            for (std::size_t i = 0; i < d; ++i) key |= spread[i * entries + cells[i * G + p]];
            keys[p] = key;
        }
        return;
    }
    const std::uint32_t mask = static_cast<std::uint32_t>(entries - 1);
    for (std::size_t p = 0; p < g; ++p) {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < d; ++i) {
            const std::uint32_t v = cells[i * G + p];
            for (unsigned k = 0; k < chunks_; ++k)
                key |= spread[i * entries + ((v >> (k * chunk_bits_)) & mask)]
                       << (k * chunk_bits_ * d);
        }
        keys[p] = key;
    }
}

void bit_keys(const std::uint16_t* cells, std::size_t d, std::size_t g, std::uint64_t* keys) {
    const std::size_t W = hilbert_words(d);
    for (std::size_t p = 0; p < g; ++p) {
        std::uint64_t* const key = keys + p * W;
        for (std::size_t w = 0; w < W; ++w) key[w] = 0;
        for (std::size_t i = 0; i < d; ++i) {
            // For d = 70, coordinate 0 has e = 69, bit 5 of word 0, and coordinate 69 has bit 0 of
            // word 1.
            const std::size_t e = d - 1 - i;
            const std::uint64_t bit = cells[i * kKeyGroup + p] & 1u;
            key[W - 1 - e / 64] |= bit << (e % 64);
        }
    }
}

}  // namespace pflik::detail
