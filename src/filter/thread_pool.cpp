/*
 * Runs one job on the calling thread and on workers that stay alive between calls. run publishes
 * the job's address and a new generation number under the mutex, wakes the workers, does index 0
 * itself and waits for pending_ to reach zero. A worker remembers the last generation it saw, so
 * it takes each job once. Without thread support the caller runs index 0 alone.
 */
#include "thread_pool.hpp"

#include <system_error>

namespace pflik::detail {

#if PFLIK_HAVE_THREADS

ThreadPool::ThreadPool(int threads) {
    if (threads <= 1) return;
    workers_.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back(&ThreadPool::work, this, t);
        } catch (const std::system_error&) {
            // A refused thread only shrinks the pool: with threads = 4 and the second creation
            // failing, indexes 0 and 1 run.
            break;
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void ThreadPool::run(const std::function<void(int)>& job) {
    if (workers_.empty()) {
        job(0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        pending_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    start_.notify_all();
    job(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Workers call through a pointer to the caller's job, so run must not return before they
    // finish.
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
}

void ThreadPool::pause() { std::this_thread::yield(); }

void ThreadPool::work(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)>* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            job = job_;
        }
        (*job)(index);
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = --pending_ == 0;
        }
        if (last) done_.notify_one();
    }
}

#else

ThreadPool::ThreadPool(int) {}
ThreadPool::~ThreadPool() = default;
void ThreadPool::run(const std::function<void(int)>& job) { job(0); }
void ThreadPool::pause() {}

#endif

}  // namespace pflik::detail
