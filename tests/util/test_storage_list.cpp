// listed_bytes and acquire_listed (util/storage_list.hpp) over one list of
// buffers of every width: the bytes the list is sized at are the bytes its
// acquisition asks the heap for (counted by common/counting_allocator.cpp,
// linked into this executable), each buffer gets its own count of values
// at a 64-byte boundary, and a count that overflowed is refused on both
// sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/counting_allocator.hpp"
#include "pflik/error.hpp"
#include "util/storage_list.hpp"

namespace {

using pflik::detail::Buffer;

struct Pair {
    std::uint64_t key, index;
};

struct Sample {
    struct Sizes {
        std::int64_t wide, narrow, bytes, pairs;
    };

    template <class F>
    static void each(const Sizes& z, F&& f) {
        f(&Sample::wide, z.wide, "wide values");
        f(&Sample::narrow, z.narrow, "narrow values");
        f(&Sample::bytes, z.bytes, "byte values");
        f(&Sample::pairs, z.pairs, "pairs");
    }

    Buffer<double> wide;
    Buffer<std::int32_t> narrow;
    Buffer<std::uint8_t> bytes;
    Buffer<Pair> pairs;
};

bool on_line(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

const Sample::Sizes kSizes[] = {
    {0, 0, 0, 0}, {1, 1, 1, 1}, {7, 13, 65, 3}, {1000, 0, 1, 4097}, {0, 100000, 63, 0},
};

TEST(StorageList, TheListedBytesAreWhatTheAcquisitionAsksFor) {
    for (const Sample::Sizes& z : kSizes) {
        const std::string what = std::to_string(z.wide) + ", " + std::to_string(z.narrow) + ", " +
                                 std::to_string(z.bytes) + ", " + std::to_string(z.pairs);
        Sample s;
        const std::int64_t taken =
            pflik::test::heap_bytes([&] { pflik::detail::acquire_listed(s, z); });
        EXPECT_EQ(pflik::detail::listed_bytes<Sample>(z), taken) << what;
        // Every buffer takes its values and a line more: four empty ones
        // take four lines.
        if (z.wide + z.narrow + z.bytes + z.pairs == 0) {
            EXPECT_EQ(taken, 4 * 64);
        }
    }
}

TEST(StorageList, EveryBufferHoldsItsOwnCountOnALine) {
    for (const Sample::Sizes& z : kSizes) {
        Sample s;
        pflik::detail::acquire_listed(s, z);
        ASSERT_TRUE(on_line(s.wide.data()) && on_line(s.narrow.data()) &&
                    on_line(s.bytes.data()) && on_line(s.pairs.data()));
        // Written all at once and read back: buffers that overlapped, or
        // were shorter than their counts, would not keep the values.
        for (std::int64_t i = 0; i < z.wide; ++i) s.wide[i] = 0.5 * static_cast<double>(i);
        for (std::int64_t i = 0; i < z.narrow; ++i) s.narrow[i] = static_cast<std::int32_t>(-i);
        for (std::int64_t i = 0; i < z.bytes; ++i) s.bytes[i] = static_cast<std::uint8_t>(i * 7);
        for (std::int64_t i = 0; i < z.pairs; ++i)
            s.pairs[i] = Pair{static_cast<std::uint64_t>(i), ~static_cast<std::uint64_t>(i)};
        bool kept = true;
        for (std::int64_t i = 0; i < z.wide; ++i) kept &= s.wide[i] == 0.5 * static_cast<double>(i);
        for (std::int64_t i = 0; i < z.narrow; ++i) kept &= s.narrow[i] == -i;
        for (std::int64_t i = 0; i < z.bytes; ++i) kept &= s.bytes[i] == static_cast<std::uint8_t>(i * 7);
        for (std::int64_t i = 0; i < z.pairs; ++i)
            kept &= s.pairs[i].key == static_cast<std::uint64_t>(i) &&
                    s.pairs[i].index == ~static_cast<std::uint64_t>(i);
        EXPECT_TRUE(kept) << z.wide << ", " << z.narrow << ", " << z.bytes << ", " << z.pairs;
    }
}

TEST(StorageList, OverflowIsMinusOneAndRefusedBeforeAnyAllocation) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        Sample::Sizes sizes;
        const char* refused;  // the buffer acquire_listed names, or null
    } const cases[] = {
        {{-1, 0, 0, 0}, "wide values"},
        {{3, 5, -1, 2}, "byte values"},
        // Each buffer's bytes fit in 64 bits, their sum does not.
        {{kMax / 8 - 8, 0, 0, kMax / 16 - 4}, nullptr},
        // One buffer's bytes do not fit.
        {{0, 0, 0, kMax / 16}, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pflik::detail::listed_bytes<Sample>(c.sizes), -1) << c.sizes.wide;
        if (c.refused == nullptr) continue;
        Sample s;
        try {
            pflik::detail::acquire_listed(s, c.sizes);
            ADD_FAILURE() << "acquired a list with a negative count";
        } catch (const pflik::Error& e) {
            EXPECT_EQ(std::string(e.identifier()), "pflik:outOfMemory");
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
        }
    }
}

}  // namespace
