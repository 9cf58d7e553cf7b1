// Where a cloud keeps its particles.
//
// A cloud of N particles of n_vars rows each is kept in batches of W
// particles (W = 1 for the plain driver, the vector lanes for the batched
// one): the batch of particles [b, b + w), b a multiple of W and
// w = min(W, N - b), fills the n_vars * w doubles from b * n_vars on, row
// after row, each row holding its w particles in order. Particle a's row r
// therefore lies at
//   block(a) * n_vars + r * width(a) + (a - block(a)),
//   block(a) = a - a mod W,  width(a) = min(W, N - block(a)).
// With W = 1 this is the column-major n_vars x N array, column j being
// particle j.
#pragma once

#include <cstddef>

namespace pflik::detail {

struct CloudView {
    const double* data = nullptr;
    std::size_t particles = 0;
    std::size_t n_vars = 0;
    std::size_t lanes = 1;

    // Row 0 of particle a; its row r lies r * step(a) further on.
    const double* particle(std::size_t a) const {
        const std::size_t block = a - a % lanes;
        return data + block * n_vars + (a - block);
    }
    std::size_t step(std::size_t a) const {
        const std::size_t block = a - a % lanes;
        return particles - block < lanes ? particles - block : lanes;
    }
};

}  // namespace pflik::detail
