#include "parallel/thread_pool.hpp"

#include <chrono>
#include <system_error>

#if PFLIK_CARRY_MXCSR
#include <xmmintrin.h>
#endif

#include "util/spin.hpp"

namespace pflik::detail {

// fegetenv and fesetenv carry the whole environment with glibc. On Windows
// x86-64, fenv_t leaves out a part, which part depending on the C library:
// MinGW-w64 10 (Debian 12) restores the x87 state but leaves MXCSR as the
// thread had it, and fenv_t in the Windows layout (the Universal CRT's)
// holds the SSE state but not the x87 precision control. A new thread on
// Windows starts with the default control words, not its creator's, so
// the two registers are carried here as they are. fesetenv still goes
// first, for the exception flags and whatever else fenv_t holds. MSVC has
// no inline assembly on x64 and its CRT math runs on SSE2 there, so MXCSR
// and fesetenv suffice for it.
void FloatEnvironment::capture() {
    std::fegetenv(&fenv_);
#if PFLIK_CARRY_X87_CONTROL
    __asm__ volatile("fnstcw %0" : "=m"(x87_control_));
#endif
#if PFLIK_CARRY_MXCSR
    mxcsr_ = _mm_getcsr();
#endif
}

void FloatEnvironment::apply() const {
    std::fesetenv(&fenv_);
#if PFLIK_CARRY_X87_CONTROL
    __asm__ volatile("fldcw %0" : : "m"(x87_control_));
#endif
#if PFLIK_CARRY_MXCSR
    _mm_setcsr(mxcsr_);
#endif
}

#if PFLIK_HAVE_THREADS
namespace {

// Spins until ready() or about 200 microseconds have passed; true when
// ready.
template <class Ready>
bool spin_until(Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (;;) {
        for (int i = 0; i < 256; ++i) {
            if (ready()) return true;
            spin_pause();
        }
        if (std::chrono::steady_clock::now() >= give_up) return ready();
    }
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
    if (threads <= 1) return;
    workers_.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back(&ThreadPool::work, this, t);
        } catch (const std::system_error&) {
            break;
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void ThreadPool::run(const std::function<void(int)>& job) {
    if (workers_.empty()) {
        job(0);
        return;
    }
    job_ = &job;
    environment_.capture();
    pending_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    {
        // Under the lock, so that a worker about to block sees the change.
        std::lock_guard<std::mutex> lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    start_.notify_all();
    job(0);
    auto finished = [this] { return pending_.load(std::memory_order_acquire) == 0; };
    if (spin_until(finished)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
}

void ThreadPool::work(int index) {
    std::uint64_t seen = 0;
    auto woken = [&] {
        return stopping_.load(std::memory_order_acquire) ||
               generation_.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        if (!spin_until(woken)) {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, woken);
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        seen = generation_.load(std::memory_order_acquire);
        environment_.apply();
        (*job_)(index);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

#else

ThreadPool::ThreadPool(int) {}
ThreadPool::~ThreadPool() = default;
void ThreadPool::run(const std::function<void(int)>& job) { job(0); }

#endif

}  // namespace pflik::detail
