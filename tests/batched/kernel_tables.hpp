// The kernel tables the batched tests run: the library's three (baseline,
// AVX2, AVX-512, each only when this CPU has it) and the portable-lanes
// builds of the same source (kernels_portable2/4/8.cpp), as test parameters.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "batched/dispatch.hpp"
#include "batched/kernel_table.hpp"
#include "batched/portable_kernels.hpp"
#include "pflik/filter.hpp"

namespace pflik::test {

struct TableCase {
    const char* name;
    FilterOptions::Path path;              // the library's path, or plain for a portable build
    const detail::BatchKernels* portable;  // a portable build, or null

    // Null when this CPU cannot run the table.
    const detail::BatchKernels* table() const {
        return portable != nullptr ? portable : detail::batch_kernels(path);
    }
    // The AVX-512 kernels gather ancestors with lane permutations of two
    // or four blocks (kernels/cloud_layout.hpp); the others one at a time.
    bool permuting_gathers() const { return portable == nullptr && path == FilterOptions::Path::avx512; }
};

inline std::vector<TableCase> all_tables() {
    using Path = FilterOptions::Path;
    return {{"baseline", Path::baseline, nullptr},    {"avx2", Path::avx2, nullptr},
            {"avx512", Path::avx512, nullptr},        {"portable2", Path::plain, &portable2_kernels},
            {"portable4", Path::plain, &portable4_kernels}, {"portable8", Path::plain, &portable8_kernels}};
}

inline std::string table_name(const ::testing::TestParamInfo<TableCase>& info) {
    return info.param.name;
}

// Failure messages name the table.
inline void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// Probabilities for the normal quantile: the clamps, the region borders
// and their neighbours, both tails (near and far), subnormals, NaN, values
// outside [0, 1], then uniform draws and tiny values of every magnitude.
inline std::vector<double> quantile_points() {
    std::vector<double> p = {0.0,
                             -0.0,
                             -1.0,
                             1.0,
                             2.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(),
                             DBL_MIN,
                             1e-300,
                             1e-20,
                             1.3887943864964021e-11,  // about exp(-25): r near 5
                             1e-11,
                             1e-5,
                             0.075,
                             0.925,
                             0.5,
                             0.975,
                             0.025,
                             1.0 - 0x1p-53,
                             0x1p-53,
                             std::nextafter(0.075, 0.0),
                             std::nextafter(0.075, 1.0),
                             std::nextafter(0.925, 0.0),
                             std::nextafter(0.925, 1.0),
                             std::nextafter(1.0, 0.0),
                             std::nextafter(0.0, 1.0)};
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) p.push_back(static_cast<double>(rng() >> 11) * 0x1p-53);
    for (int i = 0; i < 200; ++i)
        p.push_back(std::ldexp(static_cast<double>(rng() >> 11), -53 - static_cast<int>(rng() % 900)));
    return p;
}

}  // namespace pflik::test
