// The filter's entry point with the machine made explicit, so that tests
// can lower the memory bound or lift the core count.
#pragma once

#include <cstdint>

#include "pflik/filter.hpp"
#include "util/machine.hpp"

namespace pflik::detail {

struct BatchKernels;

// How a call will run: the batched kernels (null for the plain path), the
// threads it really uses and the bytes it acquires (-1: beyond 64 bits).
struct CallPlan {
    const BatchKernels* kernels = nullptr;
    int threads = 1;
    std::int64_t bytes = 0;
};

// The plan of a call on this machine; throws pflik::Error for counts that
// break the preconditions, a negative thread count or an unknown resample
// order ("pflik:badOption") or an unavailable path
// ("pflik:unsupportedPath"). The uniforms' values are not read.
CallPlan plan_call(const Counts& counts, const FilterOptions& options, const Machine& machine);

// pflik::particle_filter on this machine: plans the call, checks the
// supplied uniforms ("pflik:badUniforms"), refuses the call
// ("pflik:outOfMemory") when its bytes exceed the machine's memory
// (memory_for), then
// runs the chosen driver.
void run_filter(const Counts& counts, const Model& model, double* loglik,
                const FilterOptions& options, const Diagnostics& diagnostics,
                const Machine& machine);

}  // namespace pflik::detail
