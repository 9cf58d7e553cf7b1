// The bytes the global operator new is asked for while counting is on,
// in every form and on every thread. Only for the executables that link
// counting_allocator.cpp, which replaces the global allocation functions.
#pragma once

#include <cstdint>

namespace pflik::test {

// Sets the count to zero and starts counting.
void start_counting();

// Stops counting and returns the bytes asked for since start_counting.
std::int64_t stop_counting();

// The bytes f() asks the heap for (counting stops as f throws, too).
template <class F>
std::int64_t heap_bytes(F&& f) {
    start_counting();
    try {
        f();
    } catch (...) {
        stop_counting();
        throw;
    }
    return stop_counting();
}

}  // namespace pflik::test
