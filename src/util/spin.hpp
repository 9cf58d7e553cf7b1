// The hint a thread gives while it spins on a value another thread will
// change.
#pragma once

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#else
#include <thread>
#endif

namespace pflik::detail {

// Tells the processor that the calling thread is waiting in a spin loop
// (the x86 pause instruction); elsewhere gives up the time slice.
inline void spin_pause() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace pflik::detail
