// ChunkScheduler (parallel/chunk_scheduler.hpp) over real thread pools of 1, 2, 4
// and 8 threads. Every callable records what it saw; the checks run on the
// test's thread afterwards:
//   for_each        first() once, on the calling thread; work(c, t) exactly
//                   once per chunk, t the index of the thread it runs on
//                   (0 the caller, one system thread per index), and on the
//                   caller only after first() returned; side() once, ended
//                   when for_each returns;
//   ordered_reduce  map(c) exactly once per chunk; fold(c) in chunk order,
//                   on the calling thread, each only after map(c) returned;
// a worker stalled in its first chunk must not hold the others' chunks;
// and both, alternating, many times on one scheduler, so that counters and
// flags an earlier call left cannot count in a later one. The callables
// yield before they record their work, so that a fold or a work that ran
// too early finds it missing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "parallel/chunk_scheduler.hpp"
#include "parallel/thread_pool.hpp"

namespace {

using pflik::detail::ChunkScheduler;
using pflik::detail::ThreadPool;

// A few yields: room for another thread to act too early.
void dawdle(std::size_t c) {
    for (std::size_t i = 0; i < 1 + c % 3; ++i) std::this_thread::yield();
}

// What one call did, per chunk and in violations counted as they happen.
struct Log {
    explicit Log(std::size_t chunks)
        : n(chunks), done(new std::atomic<int>[chunks]), folded(chunks, 0), index(chunks, -1), thread(chunks) {
        for (std::size_t c = 0; c < chunks; ++c) done[c].store(0);
    }
    std::size_t n;
    std::unique_ptr<std::atomic<int>[]> done;  // work or map calls per chunk
    std::vector<int> folded;                   // fold calls per chunk (caller only)
    std::vector<int> index;                    // thread index of the work
    std::vector<std::thread::id> thread;       // the system thread of the work or map
    int firsts = 0;                            // first() calls (caller only)
    std::atomic<int> too_early{0};             // caller's work before first(), fold before map
    std::atomic<int> off_caller{0};            // first() or fold() not on the calling thread
    std::atomic<int> out_of_order{0};          // fold() not in chunk order
    std::vector<std::string> events;           // on a pool of one: the sequence
};

void run_for_each(ChunkScheduler& scheduler, Log& log, std::thread::id caller, bool trace) {
    std::atomic<bool> first_returned{false};
    scheduler.for_each(
        [&] {
            if (std::this_thread::get_id() != caller) log.off_caller.fetch_add(1);
            if (trace) log.events.push_back("first");
            ++log.firsts;
            dawdle(2);
            first_returned.store(true, std::memory_order_release);
        },
        [&](std::size_t c, int t) {
            if (std::this_thread::get_id() == caller && !first_returned.load(std::memory_order_acquire))
                log.too_early.fetch_add(1);
            if (trace) log.events.push_back("work " + std::to_string(c) + " on " + std::to_string(t));
            log.index[c] = t;
            log.thread[c] = std::this_thread::get_id();
            log.done[c].fetch_add(1);
        });
}

void run_reduce(ChunkScheduler& scheduler, Log& log, std::thread::id caller, bool trace) {
    std::size_t next = 0;
    scheduler.ordered_reduce(
        [&](std::size_t c) {
            if (trace) log.events.push_back("map " + std::to_string(c));
            log.thread[c] = std::this_thread::get_id();
            dawdle(c);
            log.done[c].fetch_add(1, std::memory_order_release);
        },
        [&](std::size_t c) {
            if (std::this_thread::get_id() != caller) {
                log.off_caller.fetch_add(1);
                return;  // the checks below assume the caller
            }
            if (c != next++) log.out_of_order.fetch_add(1);
            if (log.done[c].load(std::memory_order_acquire) != 1) log.too_early.fetch_add(1);
            if (trace) log.events.push_back("fold " + std::to_string(c));
            ++log.folded[c];
        });
}

// The checks every call must pass, whatever the interleaving.
void expect_sound(const Log& log, int threads, std::thread::id caller, bool for_each,
                  const std::string& what) {
    EXPECT_EQ(log.too_early.load(), 0) << what;
    EXPECT_EQ(log.off_caller.load(), 0) << what;
    EXPECT_EQ(log.out_of_order.load(), 0) << what;
    if (for_each) {
        EXPECT_EQ(log.firsts, 1) << what;
    }
    for (std::size_t c = 0; c < log.n; ++c) {
        ASSERT_EQ(log.done[c].load(), 1) << what << ": chunk " << c << (for_each ? " worked" : " mapped");
        if (!for_each) {
            ASSERT_EQ(log.folded[c], 1) << what << ": chunk " << c << " folded";
        }
    }
    if (!for_each) return;
    // Thread indices: within range, 0 on the caller and only there, one
    // system thread per index.
    for (std::size_t c = 0; c < log.n; ++c) {
        ASSERT_GE(log.index[c], 0) << what;
        ASSERT_LT(log.index[c], threads) << what;
        EXPECT_EQ(log.index[c] == 0, log.thread[c] == caller) << what << ": chunk " << c;
        for (std::size_t d = 0; d < c; ++d)
            EXPECT_EQ(log.index[c] == log.index[d], log.thread[c] == log.thread[d])
                << what << ": chunks " << d << " and " << c;
    }
}

class Scheduler : public ::testing::TestWithParam<int> {};

// Chunk counts below, at and above the thread count, so that some blocks
// are empty and some threads finish theirs and take from the next.
TEST_P(Scheduler, ForEachRunsFirstOnTheCallerAndEachChunkOnce) {
    ThreadPool pool(GetParam());
    const std::thread::id caller = std::this_thread::get_id();
    for (std::size_t chunks : {1u, 2u, 3u, 8u, 57u, 300u}) {
        ChunkScheduler scheduler(pool, chunks);
        EXPECT_EQ(scheduler.threads(), pool.size());
        Log log(chunks);
        run_for_each(scheduler, log, caller, false);
        expect_sound(log, pool.size(), caller, true, std::to_string(chunks) + " chunks");
    }
}

TEST_P(Scheduler, OrderedReduceFoldsInOrderOnTheCallerAfterEachMap) {
    ThreadPool pool(GetParam());
    const std::thread::id caller = std::this_thread::get_id();
    for (std::size_t chunks : {1u, 2u, 3u, 8u, 57u, 300u}) {
        ChunkScheduler scheduler(pool, chunks);
        Log log(chunks);
        run_reduce(scheduler, log, caller, false);
        expect_sound(log, pool.size(), caller, false, std::to_string(chunks) + " chunks");
    }
}

// Many calls in a row on one scheduler, as a filter call makes them: each
// for_each must hand out every chunk again, and each ordered_reduce must
// wait for this call's maps, not take the flags an earlier call left.
TEST_P(Scheduler, CallsInARowOnOneSchedulerStayApart) {
    ThreadPool pool(GetParam());
    const std::thread::id caller = std::this_thread::get_id();
    for (std::size_t chunks : {1u, 5u, 40u}) {
        ChunkScheduler scheduler(pool, chunks);
        for (int call = 0; call < 60; ++call) {
            Log log(chunks);
            const bool for_each = call % 3 == 0;
            if (for_each) {
                run_for_each(scheduler, log, caller, false);
            } else {
                run_reduce(scheduler, log, caller, false);
            }
            expect_sound(log, pool.size(), caller, for_each,
                         std::to_string(chunks) + " chunks, call " + std::to_string(call));
            if (HasFailure()) return;
        }
    }
}

// The side task of for_each runs once per call, on the caller or on a
// worker, and has ended when for_each returns; its writes are seen there
// and by the next call, whatever thread ran it. Many calls, so that both
// the worker and the caller (when the worker comes late) take it.
TEST_P(Scheduler, ForEachRunsItsSideTaskOnceBeforeReturning) {
    ThreadPool pool(GetParam());
    const std::thread::id caller = std::this_thread::get_id();
    ChunkScheduler scheduler(pool, 40);
    int written = 0;   // plain memory, as the drawn-ahead stream is
    for (int call = 0; call < 200; ++call) {
        std::atomic<int> sides{0};
        std::atomic<bool> chunk_saw_side{false};
        Log log(40);
        scheduler.for_each(
            [&] { ++log.firsts; },
            [&] {
                dawdle(static_cast<std::size_t>(call));
                EXPECT_EQ(written, call) << "call " << call << ": the last call's write unseen";
                ++written;
                sides.fetch_add(1, std::memory_order_release);
            },
            [&](std::size_t c, int t) {
                if (sides.load(std::memory_order_acquire) > 1) chunk_saw_side.store(true);
                log.index[c] = t;
                log.thread[c] = std::this_thread::get_id();
                log.done[c].fetch_add(1);
            });
        ASSERT_EQ(sides.load(), 1) << "call " << call;
        EXPECT_FALSE(chunk_saw_side.load()) << "call " << call;
        EXPECT_EQ(written, call + 1) << "call " << call;
        expect_sound(log, pool.size(), caller, true, "call " + std::to_string(call));
    }
}

// A thread the system stops holds up the others by the chunk in its hand
// only: the first chunk a worker (not the caller) takes is held until
// every other chunk is done (at most 10 s), which only happens when the
// other threads claim the rest of that worker's block too. Both patterns,
// the held chunk counted once and everything else as usual.
TEST_P(Scheduler, AStalledThreadHoldsUpItsChunkOnly) {
    ThreadPool pool(GetParam());
    if (pool.size() < 3) GTEST_SKIP() << "needs two workers besides the caller";
    const std::thread::id caller = std::this_thread::get_id();
    const std::size_t chunks = 64;
    ChunkScheduler scheduler(pool, chunks);
    for (bool for_each : {true, false}) {
        Log log(chunks);
        std::atomic<bool> held{false};
        std::atomic<int> others_done{0};
        bool all_others = false;
        auto stall_or_count = [&] {
            if (std::this_thread::get_id() != caller && !held.exchange(true)) {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (others_done.load() < static_cast<int>(chunks) - 1 &&
                       std::chrono::steady_clock::now() < give_up)
                    std::this_thread::yield();
                all_others = others_done.load() == static_cast<int>(chunks) - 1;
                return;
            }
            others_done.fetch_add(1);
        };
        if (for_each) {
            scheduler.for_each([] {}, [&](std::size_t c, int t) {
                stall_or_count();
                log.index[c] = t;
                log.thread[c] = std::this_thread::get_id();
                log.done[c].fetch_add(1);
            });
        } else {
            std::size_t next = 0;
            scheduler.ordered_reduce(
                [&](std::size_t c) {
                    stall_or_count();
                    log.done[c].fetch_add(1, std::memory_order_release);
                },
                [&](std::size_t c) {
                    if (c != next++) log.out_of_order.fetch_add(1);
                    if (log.done[c].load(std::memory_order_acquire) != 1) log.too_early.fetch_add(1);
                    ++log.folded[c];
                });
        }
        ++log.firsts;
        const std::string what = for_each ? "for_each" : "ordered_reduce";
        expect_sound(log, pool.size(), caller, for_each, what);
        // A worker that came too late to take any chunk held none.
        if (held.load()) {
            EXPECT_TRUE(all_others) << what << ": the held chunk's block waited for it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Scheduler, ::testing::Values(1, 2, 4, 8));

// On a pool of one thread both patterns run in chunk order on the caller:
// first(), work(0, 0), work(1, 0), ...; map(0), map(1), ..., fold(0), ...
TEST(SchedulerOnOneThread, RunsInChunkOrderOnTheCaller) {
    ThreadPool pool(1);
    ASSERT_EQ(pool.size(), 1);
    const std::thread::id caller = std::this_thread::get_id();
    ChunkScheduler scheduler(pool, 3);
    Log f(3);
    run_for_each(scheduler, f, caller, true);
    EXPECT_EQ(f.events,
              (std::vector<std::string>{"first", "work 0 on 0", "work 1 on 0", "work 2 on 0"}));
    std::vector<std::string> events;
    scheduler.for_each([&] { events.push_back("first"); }, [&] { events.push_back("side"); },
                       [&](std::size_t c, int) { events.push_back("work " + std::to_string(c)); });
    EXPECT_EQ(events, (std::vector<std::string>{"first", "side", "work 0", "work 1", "work 2"}));
    Log r(3);
    run_reduce(scheduler, r, caller, true);
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"map 0", "map 1", "map 2", "fold 0", "fold 1", "fold 2"}));
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(r.thread[c], caller);
}

}  // namespace
