// How the batched driver shares a step's chunks among the threads of its
// pool, in two patterns:
//
//   pipeline        the calling thread produces chunk after chunk in order
//                   (the draws of the stream, whose order is fixed) and
//                   publishes each; every thread, the caller too once it has
//                   produced them all, takes published chunks and works on
//                   them.
//   ordered_reduce  every thread maps chunks, any chunk on any thread; the
//                   calling thread folds the chunks' results in chunk order
//                   as they are done (the sums over particles, whose order is
//                   fixed), and maps chunks itself while it waits.
//
// Each chunk is worked on or mapped exactly once. On a pool of one thread
// both patterns run in chunk order on the calling thread. The callables
// must not throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "pflik/error.hpp"
#include "support/thread_pool.hpp"

namespace pflik::detail {

class ChunkScheduler {
public:
    // A scheduler of `chunks` chunks over the pool's threads. Throws
    // pflik::Error("pflik:outOfMemory") when its flags cannot be had.
    ChunkScheduler(ThreadPool& pool, std::size_t chunks)
        : pool_(pool), chunks_(chunks), done_(new (std::nothrow) std::atomic<std::uint64_t>[chunks]) {
        if (!done_) throw Error("pflik:outOfMemory", "could not allocate the filter's chunk flags");
        for (std::size_t c = 0; c < chunks; ++c) done_[c].store(0, std::memory_order_relaxed);
    }

    int threads() const { return pool_.size(); }

    // produce(c) for c = 0, 1, ... on the calling thread; work(c, thread)
    // for every c on some thread (0 = the caller) after produce(c) returned.
    // On one thread: produce(0), work(0, 0), produce(1), work(1, 0), ...
    template <class Produce, class Work>
    void pipeline(Produce&& produce, Work&& work) {
        if (pool_.size() == 1) {
            for (std::size_t c = 0; c < chunks_; ++c) {
                produce(c);
                work(c, 0);
            }
            return;
        }
        std::atomic<std::size_t> published{0};
        std::atomic<std::size_t> next{0};
        pool_.run([&](int thread) {
            if (thread == 0) {
                for (std::size_t c = 0; c < chunks_; ++c) {
                    produce(c);
                    published.store(c + 1, std::memory_order_release);
                }
            }
            for (;;) {
                const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks_) break;
                while (published.load(std::memory_order_acquire) <= c) ThreadPool::pause();
                work(c, thread);
            }
        });
    }

    // map(c) for every c on some thread; fold(c) on the calling thread for
    // c = 0, 1, ... in order, each after map(c) returned. On one thread:
    // map(0), map(1), ..., then fold(0), fold(1), ...
    template <class Map, class Fold>
    void ordered_reduce(Map&& map, Fold&& fold) {
        if (pool_.size() == 1) {
            for (std::size_t c = 0; c < chunks_; ++c) map(c);
            for (std::size_t c = 0; c < chunks_; ++c) fold(c);
            return;
        }
        // A chunk is done in this call when its flag holds this call's round.
        const std::uint64_t round = ++round_;
        std::atomic<std::size_t> next{0};
        auto take = [&] {
            const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks_) return false;
            map(c);
            done_[c].store(round, std::memory_order_release);
            return true;
        };
        pool_.run([&](int thread) {
            if (thread != 0) {
                while (take()) {
                }
                return;
            }
            std::size_t folded = 0;
            while (folded < chunks_) {
                if (done_[folded].load(std::memory_order_acquire) == round) {
                    fold(folded++);
                } else if (!take()) {
                    ThreadPool::pause();
                }
            }
        });
    }

private:
    ThreadPool& pool_;
    std::size_t chunks_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
    std::uint64_t round_ = 0;
};

}  // namespace pflik::detail
