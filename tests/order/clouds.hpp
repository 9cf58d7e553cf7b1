// Clouds for the tests of the ordering: the plain layout and the batched
// one of the same particles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "order/curve.hpp"
#include "steps/cloud_view.hpp"

namespace pflik::test {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A cloud of n particles with d rows, column-major (the plain layout).
struct Cloud {
    std::size_t n, d;
    std::vector<double> x;
    detail::CloudView view() const { return detail::CloudView{x.data(), n, d, 1}; }
};

// The same particles in the batched layout of `lanes`.
inline std::vector<double> batched_layout(const Cloud& plain, std::size_t lanes) {
    std::vector<double> out(plain.n * plain.d);
    const detail::CloudView view{out.data(), plain.n, plain.d, lanes};
    for (std::size_t j = 0; j < plain.n; ++j)
        for (std::size_t r = 0; r < plain.d; ++r)
            const_cast<double*>(view.particle(j))[r * view.step(j)] = plain.x[j * plain.d + r];
    return out;
}

// The one-word Hilbert index of the cells with b bits each.
inline std::uint64_t index_of(std::vector<std::uint32_t> cells, unsigned b) {
    std::uint64_t key = 0;
    detail::hilbert_index(cells.data(), cells.size(), b, &key);
    return key;
}

}  // namespace pflik::test
