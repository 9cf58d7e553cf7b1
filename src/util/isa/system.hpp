// What the instruction sets' headers (util/isa/*.hpp) need from the system,
// included at file scope before any of them, which are included inside a
// namespace: the standard headers and, on x86, <immintrin.h>, which with
// GCC and Clang declares every x86 intrinsic whatever the target of the
// build (a function then compiles them under a target switch).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif
