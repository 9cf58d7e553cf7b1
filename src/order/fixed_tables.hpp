// The tables of the keys that depend on the shape alone, built once per
// process on first use and shared by every ordering (thread-safe: each is
// a function-local static). They live in static storage, not on the heap,
// so a call acquires nothing for them.
#pragma once

#include <cstddef>

#include "order/cell_table.hpp"
#include "order/curve.hpp"
#include "order/group_keys.hpp"

namespace pflik::detail {

// Bits per coordinate of the keys of d coordinates that come from the
// cell table: hilbert_bits(d), at most CellTable::kMaxBits.
constexpr unsigned key_bits(std::size_t d) {
    return hilbert_bits(d) < CellTable::kMaxBits ? hilbert_bits(d) : CellTable::kMaxBits;
}

// The cell table of b bits, 1 <= b <= CellTable::kMaxBits.
const CellTable& fixed_cell_table(unsigned b);

// The spread of key_bits(d) bits of d coordinates, 2 <= d <= 64.
const BitSpread& fixed_bit_spread(std::size_t d);

}  // namespace pflik::detail
