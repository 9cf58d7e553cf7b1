// What a filter call may use of this machine: its physical memory and the
// cores this process may run on.
#pragma once

#include <cstdint>

#include "util/cores.hpp"
#include "util/memory.hpp"

namespace pflik::detail {

struct Machine {
    // Physical memory in bytes; 0 when it cannot be told (no bound then).
    std::uint64_t memory_bytes = 0;
    // Processors this process may run on, at least 1.
    int cores = 1;
};

// This machine as the operating system reports it.
inline Machine this_machine() {
    Machine m;
    m.memory_bytes = physical_memory_bytes();
    m.cores = usable_cores();
    return m;
}

}  // namespace pflik::detail
