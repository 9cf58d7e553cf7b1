// What a filter call may use of this machine: the memory this process may
// acquire and the cores it may run on.
#pragma once

#include <cstdint>

#include "util/cores.hpp"
#include "util/memory.hpp"

namespace pflik::detail {

struct Machine {
    // Memory in bytes (usable_memory_bytes); 0 when it cannot be told (no
    // bound then).
    std::uint64_t memory_bytes = 0;
    // Processors this process may run on, at least 1.
    int cores = 1;
};

// This machine as the operating system reports it.
inline Machine this_machine() {
    Machine m;
    m.memory_bytes = usable_memory_bytes();
    m.cores = usable_cores();
    return m;
}

}  // namespace pflik::detail
