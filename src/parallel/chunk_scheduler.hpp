// How the batched driver shares a step's chunks among the threads of its
// pool, in two patterns:
//
//   for_each        every thread works on chunks, its own block first; the
//                   calling thread first runs a task of its own.
//   ordered_reduce  the other threads map blocks of chunks; the calling
//                   thread folds the chunks' results in chunk order as they
//                   are done (the sums over particles, whose order is fixed).
//
// Each chunk is worked on or mapped exactly once. On a pool of one thread
// both patterns run in chunk order on the calling thread. The callables
// must not throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"
#include "parallel/thread_pool.hpp"
#include "util/spin.hpp"

namespace pflik::detail {

class ChunkScheduler {
public:
    // A scheduler of `chunks` chunks over the pool's threads. Throws
    // pflik::Error("pflik:outOfMemory") when its flags cannot be had.
    ChunkScheduler(ThreadPool& pool, std::size_t chunks)
        : pool_(pool),
          chunks_(chunks),
          done_(new (std::nothrow) Flag[chunks]),
          next_(new (std::nothrow) Flag[static_cast<std::size_t>(pool.size())]) {
        if (!done_ || !next_)
            throw Error(id::kOutOfMemory, "could not allocate the filter's chunk flags");
    }

    int threads() const { return pool_.size(); }

    // Bytes a scheduler of `chunks` chunks over `threads` threads acquires.
    static std::int64_t bytes(std::int64_t chunks, std::int64_t threads) {
        return (chunks + threads) * static_cast<std::int64_t>(sizeof(Flag));
    }

    // first() on the calling thread, then work(c, thread) for every c on
    // some thread (0 = the caller, which takes chunks once first returned).
    // The chunks are shared out in contiguous blocks, one per thread in
    // thread order, so that a thread tends to work on the same particles
    // (and their ancestors, which lie near them) from step to step; a thread
    // that has finished its block takes chunks from the next ones.
    // On one thread: first(), then work(0, 0), work(1, 0), ... in order.
    template <class First, class Work>
    void for_each(First&& first, Work&& work) {
        if (pool_.size() == 1) {
            first();
            for (std::size_t c = 0; c < chunks_; ++c) work(c, 0);
            return;
        }
        const std::size_t threads = static_cast<std::size_t>(pool_.size());
        for (std::size_t t = 0; t < threads; ++t)
            next_[t].value.store(chunks_ * t / threads, std::memory_order_relaxed);
        auto job = [&](int thread) {
            const std::size_t own = static_cast<std::size_t>(thread);
            if (thread == 0) first();
            for (std::size_t k = 0; k < threads; ++k) {
                const std::size_t block = (own + k) % threads;
                const std::size_t end = chunks_ * (block + 1) / threads;
                for (;;) {
                    const std::size_t c = static_cast<std::size_t>(
                        next_[block].value.fetch_add(1, std::memory_order_relaxed));
                    if (c >= end) break;
                    work(c, thread);
                }
            }
        };
        pool_.run(std::ref(job));
    }

    // map(c) for every c on some thread; fold(c) on the calling thread for
    // c = 0, 1, ... in order, each after map(c) returned. The other threads
    // map the chunks in contiguous blocks, one per thread in thread order,
    // and the calling thread folds each chunk as soon as it is mapped (on
    // two threads it maps the first half itself). On one thread: map(0),
    // map(1), ..., then fold(0), fold(1), ...
    template <class Map, class Fold>
    void ordered_reduce(Map&& map, Fold&& fold) {
        if (pool_.size() == 1) {
            for (std::size_t c = 0; c < chunks_; ++c) map(c);
            for (std::size_t c = 0; c < chunks_; ++c) fold(c);
            return;
        }
        // A chunk is done in this call when its flag holds this call's round.
        const std::uint64_t round = ++round_;
        const std::size_t threads = static_cast<std::size_t>(pool_.size());
        const std::size_t mappers = threads > 2 ? threads - 1 : threads;
        const std::size_t first = threads > 2 ? 1 : 0;  // the first mapping thread
        auto job = [&](int thread) {
            const std::size_t t = static_cast<std::size_t>(thread);
            if (t >= first) {
                const std::size_t k = t - first;
                const std::size_t end = chunks_ * (k + 1) / mappers;
                for (std::size_t c = chunks_ * k / mappers; c < end; ++c) {
                    map(c);
                    done_[c].value.store(round, std::memory_order_release);
                }
            }
            if (thread != 0) return;
            for (std::size_t c = 0; c < chunks_; ++c) {
                while (done_[c].value.load(std::memory_order_acquire) != round) spin_pause();
                fold(c);
            }
        };
        pool_.run(std::ref(job));
    }

private:
    ThreadPool& pool_;
    std::size_t chunks_;
    // One flag per cache line, so that a thread setting its flag does not
    // take the line from the thread that waits on the next.
    struct alignas(64) Flag {
        std::atomic<std::uint64_t> value{0};
    };
    std::unique_ptr<Flag[]> done_;
    // Per thread's block of for_each: the next chunk to take from it.
    std::unique_ptr<Flag[]> next_;
    std::uint64_t round_ = 0;
};

}  // namespace pflik::detail
