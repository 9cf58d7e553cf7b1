// How many processors this process may run on.
#pragma once

namespace pflik::detail {

// The processors in this process's affinity mask (Linux, Windows), else
// what the standard library reports; at least 1.
int usable_cores();

}  // namespace pflik::detail
