// How the batched driver shares a step's chunks among the threads of its
// pool, in two patterns:
//
//   for_each        every thread works on chunks, its own block first; the
//                   calling thread first runs a task of its own.
//   ordered_reduce  every thread maps chunks; the calling thread folds the
//                   chunks' results in chunk order as they are done (the
//                   sums over particles, whose order is fixed).
//
// Each chunk is worked on or mapped exactly once, by whichever thread
// claims it first, so a thread the system stops for a while holds up the
// others by the chunk it has in hand at most; and the calling thread alone
// would do every chunk, so the pool's workers that start late skip the
// job (ThreadPool::run_shared). On a pool of one thread
// both patterns run in chunk order on the calling thread. The callables
// must not throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"
#include "parallel/thread_pool.hpp"
#include "parallel/wakeup.hpp"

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
        for_each(std::forward<First>(first), [] {}, std::forward<Work>(work));
    }

    // The same with a second task, side(), independent of first() and of
    // the chunks: worker 1 runs it as it takes the job up, or, when no
    // worker has by the time first() returns, the calling thread; either
    // way once and before for_each returns. On one thread: first(), side(),
    // then the chunks in order.
    template <class First, class Side, class Work>
    void for_each(First&& first, Side&& side, Work&& work) {
        if (pool_.size() == 1) {
            first();
            side();
            for (std::size_t c = 0; c < chunks_; ++c) work(c, 0);
            return;
        }
        start_blocks();
        // Published to the workers with the job (ThreadPool's barrier).
        side_taken_.store(false, std::memory_order_relaxed);
        auto take_side = [&] {
            if (!side_taken_.exchange(true, std::memory_order_relaxed)) side();
        };
        auto job = [&](int thread) {
            if (thread == 0) first();
            if (thread <= 1) take_side();
            claim_all(static_cast<std::size_t>(thread), [&](std::size_t c) { work(c, thread); });
        };
        pool_.run_shared(std::ref(job));
    }

    // map(c) for every c on some thread; fold(c) on the calling thread for
    // c = 0, 1, ... in order, each after map(c) returned. The chunks are
    // shared out in blocks as in for_each; the calling thread folds each
    // chunk once it is mapped, mapping itself the chunks of the block the
    // next fold lies in that no thread has claimed yet, so that it only
    // waits for the chunks other threads are mapping at that moment. On
    // one thread: map(0), map(1), ..., then fold(0), fold(1), ...
    template <class Map, class Fold>
    void ordered_reduce(Map&& map, Fold&& fold) {
        if (pool_.size() == 1) {
            for (std::size_t c = 0; c < chunks_; ++c) map(c);
            for (std::size_t c = 0; c < chunks_; ++c) fold(c);
            return;
        }
        // A chunk is done in this call when its flag holds this call's round.
        const std::uint64_t round = ++round_;
        const std::size_t threads = start_blocks();
        auto map_chunk = [&](std::size_t c) {
            map(c);
            done_[c].value.store(round, std::memory_order_release);
            mapped_.notify();
        };
        auto job = [&](int thread) {
            if (thread != 0) {
                claim_all(static_cast<std::size_t>(thread), map_chunk);
                return;
            }
            std::size_t block = 0;
            for (std::size_t c = 0; c < chunks_; ++c) {
                while (c >= block_end(block, threads)) ++block;
                auto is_done = [&] { return done_[c].value.load(std::memory_order_acquire) == round; };
                while (!is_done()) {
                    const std::size_t d = claim(block, threads);
                    if (d == chunks_) {
                        mapped_.wait(is_done);
                        break;
                    }
                    map_chunk(d);
                }
                fold(c);
            }
        };
        pool_.run_shared(std::ref(job));
    }

private:
    // The end of block b of `threads`: the blocks cut the chunks evenly.
    std::size_t block_end(std::size_t b, std::size_t threads) const {
        return chunks_ * (b + 1) / threads;
    }

    // Sets every block's next chunk to its first; the number of blocks.
    std::size_t start_blocks() {
        const std::size_t threads = static_cast<std::size_t>(pool_.size());
        for (std::size_t t = 0; t < threads; ++t)
            next_[t].value.store(chunks_ * t / threads, std::memory_order_relaxed);
        return threads;
    }

    // The next unclaimed chunk of block b, now claimed; chunks_ when none
    // is left.
    std::size_t claim(std::size_t b, std::size_t threads) {
        const std::size_t c =
            static_cast<std::size_t>(next_[b].value.fetch_add(1, std::memory_order_relaxed));
        return c < block_end(b, threads) ? c : chunks_;
    }

    // do_chunk(c) for every chunk the thread claims: its own block first,
    // then the blocks after it in turn, until every chunk is claimed.
    template <class Do>
    void claim_all(std::size_t own, Do&& do_chunk) {
        const std::size_t threads = static_cast<std::size_t>(pool_.size());
        for (std::size_t k = 0; k < threads; ++k) {
            const std::size_t block = (own + k) % threads;
            for (std::size_t c = claim(block, threads); c != chunks_; c = claim(block, threads))
                do_chunk(c);
        }
    }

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
    // Whether a thread has taken for_each's side task.
    std::atomic<bool> side_taken_{false};
    // Wakes the calling thread of ordered_reduce waiting for a map.
    Wakeup mapped_;
};

}  // namespace pflik::detail
