// A fixed set of threads that run one job at a time, created once per
// filter call: run(job) calls job(0) on the calling thread and job(t) on
// worker t = 1..size()-1, and returns when every call has returned. Each
// worker runs each job in the floating-point environment the calling
// thread had when it called run(): rounding, x87 precision control and
// exception masks, and the SSE control register (MXCSR) with its
// flush-to-zero and denormals-are-zero bits, so a host that changed them
// gets the bits of one thread from every thread count.
//
// A filter call runs a few jobs per period, often well under a
// millisecond apart, and waking a blocked thread can cost as much as such
// a job on a virtual machine. So a worker waiting for the next job, and
// the caller waiting for the workers to finish one, first spin (looking
// after every pause instruction, reading the clock after every 256) until
// what it waits for has happened or 200 microseconds have passed, and
// only then block. While the calling thread does longer serial work
// between jobs, the workers thus burn their cores for 200 microseconds and
// then sleep; they end with the pool, at the end of the filter call.
#pragma once

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// libstdc++ built without a thread layer (MinGW's win32 flavour before GCC
// 13) has no std::thread; the pool is then the calling thread alone.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define PFLIK_HAVE_THREADS 1
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#else
#define PFLIK_HAVE_THREADS 0
#endif

// Windows on x86: registers the pool carries itself besides fenv_t, which
// does not hold them all there (thread_pool.cpp). MXCSR through the SSE
// intrinsics (every compiler), the x87 control word through GCC's and
// Clang's inline assembly.
#if defined(_WIN32) && (defined(__SSE__) || defined(_M_X64) || \
                        (defined(_M_IX86_FP) && _M_IX86_FP >= 1))
#define PFLIK_CARRY_MXCSR 1
#else
#define PFLIK_CARRY_MXCSR 0
#endif
#if defined(_WIN32) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PFLIK_CARRY_X87_CONTROL 1
#else
#define PFLIK_CARRY_X87_CONTROL 0
#endif

namespace pflik::detail {

// A thread's floating-point environment as the pool hands it on.
class FloatEnvironment {
public:
    // Stores the calling thread's environment.
    void capture();
    // Gives the calling thread the stored environment.
    void apply() const;

private:
    std::fenv_t fenv_{};
#if PFLIK_CARRY_X87_CONTROL
    std::uint16_t x87_control_ = 0;
#endif
#if PFLIK_CARRY_MXCSR
    std::uint32_t mxcsr_ = 0;
#endif
};

class ThreadPool {
public:
    static constexpr std::int64_t kBytesPerWorker = 256;

    // Starts threads - 1 workers (none for threads <= 1). When the system
    // refuses a thread, the pool keeps those it has: size() tells.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Bytes the pool of `threads` threads acquires from the heap: the
    // workers' handles and the standard library's state of each (a
    // bound; the threads' stacks are mapped by the system, not counted).
    static std::int64_t bytes(std::int64_t threads) {
        return threads > 1 ? (threads - 1) * kBytesPerWorker : 0;
    }

    // The job must not throw.
    //
    // run() is a full barrier, which the callers rely on instead of locks
    // of their own: whatever the calling thread wrote before run() is
    // seen by every job(t) (the release increment of generation_, which
    // each worker acquires before it calls the job), and whatever any
    // job(t) wrote is seen by the calling thread once run() returns (each
    // worker's acq_rel decrement of pending_, which the caller acquires at
    // zero), hence by every job of the next run(). No job(t) outlives
    // run().
    void run(const std::function<void(int)>& job);

#if PFLIK_HAVE_THREADS
    int size() const { return static_cast<int>(workers_.size()) + 1; }

private:
    void work(int index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    // The current job, published by the increment of generation_.
    const std::function<void(int)>* job_ = nullptr;
    FloatEnvironment environment_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<bool> stopping_{false};
#else
    int size() const { return 1; }
#endif
};

}  // namespace pflik::detail
