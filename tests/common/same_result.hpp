// How two results that must agree are compared: every path, thread count
// and run must give the same loglik bits, except that NaN is compared as
// NaN (IEEE arithmetic does not fix the payload or sign of the NaN an
// operation returns, so those bits are not part of a result). Every other
// value must match bit for bit, so -0 differs from +0.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace pflik::test {

// Bit pattern of a double, for exact comparisons that also tell -0 from 0.
inline std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Both NaN, or the same bits.
inline bool same_result(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

// A value for failure messages: its decimal digits and its exact bits.
inline std::string show(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g (%a)", x, x);
    return buffer;
}

}  // namespace pflik::test
