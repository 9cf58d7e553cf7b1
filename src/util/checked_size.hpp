// Sizes of storage in 64-bit arithmetic that reports overflow instead of
// wrapping: every operand is a non-negative size, and -1 stands for "does
// not fit" (a -1 operand gives -1 again, so a chain of operations needs one
// check at its end).
#pragma once

#include <cstdint>
#include <limits>

namespace pflik::detail {

// a * b, or -1 when either is negative or the product exceeds INT64_MAX.
inline std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    if (a < 0 || b < 0) return -1;
    if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) return -1;
    return a * b;
}

// a + b, or -1 when either is negative or the sum exceeds INT64_MAX.
inline std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    if (a < 0 || b < 0 || b > std::numeric_limits<std::int64_t>::max() - a) return -1;
    return a + b;
}

}  // namespace pflik::detail
