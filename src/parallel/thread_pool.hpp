// A fixed set of threads that run one job at a time, created once per
// filter call: run(job) calls job(0) on the calling thread and job(t) on
// worker t = 1..size()-1, and returns when every call has returned. Every
// worker runs the job in the calling thread's floating-point environment
// (rounding mode, x87 precision, SSE control), so a host that changed it
// gets the same bits from every thread.
//
// A filter call runs a few jobs per period, often well under a
// millisecond apart. Waking a sleeping thread can cost as much as such a
// job on a virtual machine, so the workers and the caller first spin for a
// while (about 200 microseconds, longer than the gaps between the jobs of a
// period) and only then block, so that no core is burnt between calls or
// while the calling thread does longer serial work.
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

namespace pflik::detail {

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
    std::fenv_t environment_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<bool> stopping_{false};
#else
    int size() const { return 1; }
#endif
};

}  // namespace pflik::detail
