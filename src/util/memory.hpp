// What the operating system tells about this machine's memory.
#pragma once

#include <cstdint>

namespace pflik::detail {

// Physical memory of this machine in bytes, or 0 when it cannot be told.
std::uint64_t physical_memory_bytes();

}  // namespace pflik::detail
