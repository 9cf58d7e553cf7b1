#include "parallel/thread_pool.hpp"

#include <chrono>
#include <system_error>

#include "util/spin.hpp"

namespace pflik::detail {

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
    std::fegetenv(&environment_);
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
        std::fesetenv(&environment_);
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
