// format_double (layout/format.hpp), the numbers of messages and of the
// command-line runner's output: 17 significant digits that read back to
// the same bits, the sign of zero kept, and the non-finite values as NaN,
// Inf and -Inf.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/same_result.hpp"
#include "pflik/format.hpp"

namespace {

using pflik::format_double;
using pflik::test::bits;

double from_bits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The text read back with strtod, which must consume all of it.
double parse(const std::string& s) {
    char* end = nullptr;
    const double x = std::strtod(s.c_str(), &end);
    EXPECT_EQ(*end, '\0') << "\"" << s << "\" is not one number";
    return x;
}

TEST(FormatDouble, NonFiniteValuesByName) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(format_double(inf), "Inf");
    EXPECT_EQ(format_double(-inf), "-Inf");
    // Every NaN is "NaN": quiet or signalling, either sign, any payload.
    for (std::uint64_t b : {0x7ff8000000000000ULL, 0xfff8000000000000ULL, 0x7ff0000000000001ULL,
                            0xfff4000000000123ULL, 0x7fffffffffffffffULL})
        EXPECT_EQ(format_double(from_bits(b)), "NaN") << std::hex << b;
}

// The ends of the range and the signed zeros, digit for digit: 17
// significant digits in the shortest form printf's %g gives them.
TEST(FormatDouble, ExtremesAndSignedZeros) {
    EXPECT_EQ(format_double(0.0), "0");
    EXPECT_EQ(format_double(-0.0), "-0");
    EXPECT_EQ(format_double(std::numeric_limits<double>::denorm_min()), "4.9406564584124654e-324");
    EXPECT_EQ(format_double(-std::numeric_limits<double>::denorm_min()), "-4.9406564584124654e-324");
    EXPECT_EQ(format_double(DBL_MIN), "2.2250738585072014e-308");
    EXPECT_EQ(format_double(DBL_MAX), "1.7976931348623157e+308");
    EXPECT_EQ(format_double(-DBL_MAX), "-1.7976931348623157e+308");
    // 0.1 needs all 17 digits to come back; 0.5 and 1 need few.
    EXPECT_EQ(format_double(0.1), "0.10000000000000001");
    EXPECT_EQ(format_double(0.5), "0.5");
    EXPECT_EQ(format_double(1.0), "1");
    EXPECT_EQ(format_double(-1234.5), "-1234.5");
}

// Every finite value reads back to its own bits: the edges of the range,
// the neighbours of powers of ten and of one, and random bit patterns of
// every exponent (subnormals included).
TEST(FormatDouble, DigitsReadBackToTheSameBits) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::nextafter(std::numeric_limits<double>::denorm_min(), 1.0),
                                  std::nextafter(DBL_MIN, 0.0),
                                  DBL_MIN,
                                  DBL_MAX,
                                  std::nextafter(DBL_MAX, 0.0),
                                  std::nextafter(1.0, 0.0),
                                  std::nextafter(1.0, 2.0),
                                  1.0 / 3.0,
                                  -2.0 / 3.0,
                                  9007199254740993.0,
                                  1e23};
    for (int e = -300; e <= 300; e += 7) {
        const double p = std::pow(10.0, e);
        values.push_back(p);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(-std::nextafter(p, DBL_MAX));
    }
    std::mt19937_64 rng(1234);
    while (values.size() < 20000) {
        const double x = from_bits(rng());
        if (std::isfinite(x)) values.push_back(x);
    }
    for (double x : values) {
        const std::string s = format_double(x);
        ASSERT_EQ(bits(parse(s)), bits(x)) << "\"" << s << "\" for " << pflik::test::show(x);
    }
}

}  // namespace
