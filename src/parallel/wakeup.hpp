// Waiting for another thread of the pool: spin briefly, then sleep.
//
// A filter call hands work between its threads several times a period,
// often microseconds apart, and waking a blocked thread can cost as much
// as such a hand-over on a virtual machine. So a waiter first spins
// (looking after every pause instruction, reading the clock after every
// 256) until what it waits for has happened or kSpinMicroseconds have
// passed, and only then blocks. At every reading of the clock it also
// yields, which costs a system call on an idle machine and, on one with
// more runnable threads than cores, lets the thread it waits for (or
// another process's) have the core; and blocking then gives the core up
// altogether.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "parallel/thread_pool.hpp"
#include "util/spin.hpp"

namespace pflik::detail {

constexpr int kSpinMicroseconds = 200;

// Spins until ready() or about kSpinMicroseconds have passed; true when
// ready.
template <class Ready>
bool spin_until(Ready ready) {
    const auto start = std::chrono::steady_clock::now();
    const auto give_up = start + std::chrono::microseconds(kSpinMicroseconds);
    for (;;) {
        for (int i = 0; i < 256; ++i) {
            if (ready()) return true;
            spin_pause();
        }
        if (std::chrono::steady_clock::now() >= give_up) return ready();
#if PFLIK_HAVE_THREADS
        std::this_thread::yield();
#endif
    }
}

// A condition some threads wait for and others make true: wait(ready)
// returns once ready() holds, spinning first and then blocking; whoever
// changes what ready() reads calls notify() after the change, which costs
// one load when nobody sleeps. ready() reads atomics only (it runs
// outside the lock too).
class Wakeup {
public:
    template <class Ready>
    void wait(Ready ready) {
        if (spin_until(ready)) return;
#if PFLIK_HAVE_THREADS
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_relaxed);
        // Either this thread sees the change, or notify() sees a sleeper
        // (the fences order each side's write before its read).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        changed_.wait(lock, ready);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
#else
        while (!ready()) spin_pause();
#endif
    }

    void notify() {
#if PFLIK_HAVE_THREADS
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_relaxed) == 0) return;
        // Taken and let go so that a waiter between its check of ready()
        // and its sleep is asleep before the notification.
        { std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_all();
#endif
    }

private:
#if PFLIK_HAVE_THREADS
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> sleepers_{0};
#endif
};

}  // namespace pflik::detail
