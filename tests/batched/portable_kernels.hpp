// The batched kernels built on the plain-array lanes of
// util/isa/portable.hpp, which the library itself compiles only for
// compilers without GNU vectors: here they are
// compiled for 2, 4 and 8 lanes (kernels_portable2/4/8.cpp) so that GCC and
// Clang check that code too and the tests can run it against the plain
// path.
#pragma once

#include "batched/kernel_table.hpp"

namespace pflik::test {

extern const detail::BatchKernels portable2_kernels;
extern const detail::BatchKernels portable4_kernels;
extern const detail::BatchKernels portable8_kernels;

}  // namespace pflik::test
