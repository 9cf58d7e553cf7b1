// What the operating system tells about this machine's memory.
#pragma once

#include <cstdint>

namespace pflik::detail {

// Physical memory of this machine in bytes, or 0 when it cannot be told.
std::uint64_t physical_memory_bytes();

// The soft limit of this process's address space in bytes (RLIMIT_AS), or 0
// when there is none or the system has no such limit (Windows).
std::uint64_t address_space_limit_bytes();

// The memory a call may acquire: the smaller of physical_memory_bytes and
// address_space_limit_bytes among those that are told (not 0); 0 when
// neither is.
std::uint64_t usable_memory_bytes();

}  // namespace pflik::detail
