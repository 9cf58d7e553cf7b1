// The lane primitives of the build's own instruction set, 2 lanes: SSE2
// (sse2.hpp) where the build has it, GNU vectors without intrinsics
// (vector.hpp) for the other GCC and Clang targets, aarch64 among them,
// and plain arrays (portable.hpp) for every other compiler. Code compiled
// without a target switch (the baseline kernels, the resampling search,
// the moment sums of the ordering) takes its lanes from here.
//
// Included inside the includer's namespace, after util/isa/system.hpp at
// file scope.
#pragma once

#define PFLIK_ISA_WIDTH 2
#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
#include "util/isa/sse2.hpp"
#elif defined(__GNUC__) || defined(__clang__)
#include "util/isa/vector.hpp"
#else
#include "util/isa/portable.hpp"
#endif
