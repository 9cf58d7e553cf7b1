// The particles of a step cut into chunks of whole batches: the unit in
// which the batched driver draws, hands out work and takes maxima.
#pragma once

#include <cstddef>

namespace pflik::detail {

// Chunk c of `count` holds the particles [begin(c), end(c)); every chunk but
// the last holds `size` of them. There is always at least one chunk (an
// empty one for no particles).
struct Chunks {
    Chunks(std::size_t particles, std::size_t size)
        : particles(particles), size(size), count(particles > 0 ? (particles + size - 1) / size : 1) {}

    std::size_t begin(std::size_t c) const { return c * size; }
    std::size_t end(std::size_t c) const {
        return particles - c * size > size ? c * size + size : particles;
    }

    std::size_t particles;
    std::size_t size;
    std::size_t count;
};

}  // namespace pflik::detail
