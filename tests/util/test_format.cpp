// format_double (pflik/format.hpp), the numbers of messages and of the
// command-line runner's output: 17 significant digits that read back to
// the same bits, the sign of zero kept, and the non-finite values as NaN,
// Inf and -Inf. How the C library spells a finite number is its own
// business; these tests pin only what format_double promises.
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

// Zero keeps its sign, and every value gets 17 significant digits, not
// the fewest that would read back: 0.1 shows all of them.
TEST(FormatDouble, SignedZerosAndSeventeenDigits) {
    EXPECT_EQ(format_double(0.0), "0");
    EXPECT_EQ(format_double(-0.0), "-0");
    EXPECT_EQ(format_double(0.1), "0.10000000000000001");
}

// Every finite value reads back to its own bits: the edges of the range,
// the neighbours of one, and random bit patterns of every exponent
// (subnormals included), most of which need all 17 digits.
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
