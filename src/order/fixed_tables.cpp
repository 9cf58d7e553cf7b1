#include "order/fixed_tables.hpp"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace pflik::detail {
namespace {

// The table of b bits in buckets of room for `room` entries; throws
// std::logic_error, writing nothing, should the table need more.
CellTable checked_table(unsigned b, double* thresholds, std::uint16_t* buckets,
                        std::size_t room) {
    if (CellTable::bucket_count(b) > room) throw std::logic_error("the cell table outgrew its bound");
    return CellTable(b, thresholds, buckets);
}

// The table of B bits, its arrays (bucket_bound for the buckets) zeroed in
// static storage and filled by the first caller.
template <unsigned B>
const CellTable& table_of_bits() {
    alignas(64) static double thresholds[CellTable::threshold_count(B)];
    alignas(64) static std::uint16_t buckets[CellTable::bucket_bound(B)];
    static const CellTable table =
        checked_table(B, thresholds, buckets, CellTable::bucket_bound(B));
    return table;
}

// The spread of D coordinates, the same way.
template <std::size_t D>
const BitSpread& spread_of_shape() {
    alignas(64) static std::uint64_t words[BitSpread::words(D, key_bits(D))];
    static const BitSpread spread(D, key_bits(D), words);
    return spread;
}

// The table of b bits (1..kMaxBits) and the spread of d coordinates
// (2..64), through arrays of the functions above.
template <std::size_t... B>
const CellTable& cell_table_at(unsigned b, std::index_sequence<B...>) {
    using Get = const CellTable& (*)();
    static constexpr Get get[] = {&table_of_bits<static_cast<unsigned>(B + 1)>...};
    return get[b - 1]();
}

template <std::size_t... D>
const BitSpread& bit_spread_at(std::size_t d, std::index_sequence<D...>) {
    using Get = const BitSpread& (*)();
    static constexpr Get get[] = {&spread_of_shape<D + 2>...};
    return get[d - 2]();
}

}  // namespace

const CellTable& fixed_cell_table(unsigned b) {
    return cell_table_at(b, std::make_index_sequence<CellTable::kMaxBits>());
}

const BitSpread& fixed_bit_spread(std::size_t d) {
    return bit_spread_at(d, std::make_index_sequence<63>());
}

}  // namespace pflik::detail
