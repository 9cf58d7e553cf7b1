// libm_probe: the bits of the C library's exp, log and sqrt on a fixed,
// machine-independent set of arguments, so that two builds (the x86-64
// and the aarch64 one, each with its own libm) can be compared value by
// value. These are the only functions of the C library the filter calls
// (sqrt is correctly rounded by IEEE 754 and serves as a control).
//
//   libm_probe FUNC COUNT            one line per block of 4096 arguments:
//                                    block index and a 64-bit FNV-1a-style hash
//                                    of the results' 64-bit patterns
//   libm_probe FUNC COUNT --block B  one line per argument of block B: the
//                                    argument and the result, as bits in hex
//                                    and as %.17g
//
// FUNC is exp, log or sqrt. Argument i is drawn from a splitmix64 stream
// (integer arithmetic only, so every machine draws the same bits) and
// scaled into one of four ranges by i % 4; the scaling is exact or the same
// IEEE operations everywhere (build with -ffp-contract=off):
//   exp:  [-745, 710], [-40, 0] (the shifted log weights), [-1, 1], and
//         -u * 2^-k for k in 0..63 (tiny negative values)
//   log:  positive finite doubles of every exponent, (0, 1), (0, 0.075]
//         (the tails of the normal quantile), 1 + [-2^-10, 2^-10]
//   sqrt: positive finite doubles of every exponent, (0, 1), (0, 1e-300],
//         [1, 2^53]
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t kBlock = 4096;

std::uint64_t splitmix64(std::uint64_t i) {
    std::uint64_t z = (i + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double from_bits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

std::uint64_t to_bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A uniform double in [0, 1) with 53 random bits; exact.
double unit(std::uint64_t r) { return static_cast<double>(r >> 11) * 0x1p-53; }

// A positive finite double with a uniformly drawn exponent and mantissa.
double positive(std::uint64_t r) {
    std::uint64_t b = r & 0x7FFFFFFFFFFFFFFFULL;
    if ((b >> 52) == 0x7FF) b &= ~(1ULL << 62);  // Inf/NaN exponent -> finite
    if (b == 0) b = 1;
    return from_bits(b);
}

double argument(const std::string& f, std::uint64_t i) {
    const std::uint64_t r = splitmix64(i);
    const double u = unit(r);
    const unsigned kind = static_cast<unsigned>(i % 4);
    if (f == "exp") {
        if (kind == 0) return -745.0 + 1455.0 * u;
        if (kind == 1) return -40.0 * u;
        if (kind == 2) return 2.0 * u - 1.0;
        return -std::ldexp(u, -static_cast<int>(r & 63));
    }
    if (f == "log") {
        if (kind == 0) return positive(r);
        if (kind == 1) return u > 0.0 ? u : 0x1p-53;
        if (kind == 2) return u > 0.0 ? 0.075 * u : 0x1p-60;
        return 1.0 + std::ldexp(2.0 * u - 1.0, -10);
    }
    if (kind == 0) return positive(r);
    if (kind == 1) return u;
    if (kind == 2) return 1e-300 * u;
    return 1.0 + 0x1p53 * u;
}

double apply(const std::string& f, double x) {
    if (f == "exp") return std::exp(x);
    if (f == "log") return std::log(x);
    return std::sqrt(x);
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc != 3 && argc != 5) || (argc == 5 && std::strcmp(argv[3], "--block") != 0)) {
        std::fprintf(stderr, "usage: libm_probe {exp|log|sqrt} COUNT [--block B]\n");
        return 2;
    }
    const std::string f = argv[1];
    if (f != "exp" && f != "log" && f != "sqrt") {
        std::fprintf(stderr, "libm_probe: unknown function %s\n", f.c_str());
        return 2;
    }
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    if (argc == 5) {
        const std::uint64_t b = std::strtoull(argv[4], nullptr, 10);
        for (std::uint64_t i = b * kBlock; i < (b + 1) * kBlock && i < count; ++i) {
            const double x = argument(f, i);
            const double y = apply(f, x);
            std::printf("%016" PRIx64 " %016" PRIx64 " %.17g %.17g\n", to_bits(x), to_bits(y), x, y);
        }
    } else {
        for (std::uint64_t b = 0; b * kBlock < count; ++b) {
            std::uint64_t h = 0xCBF29CE484222325ULL;
            for (std::uint64_t i = b * kBlock; i < (b + 1) * kBlock && i < count; ++i) {
                h = (h ^ to_bits(apply(f, argument(f, i)))) * 0x100000001B3ULL;
            }
            std::printf("%" PRIu64 " %016" PRIx64 "\n", b, h);
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
