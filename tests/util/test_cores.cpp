// The system's counts of cores (util/cores.hpp): at least one usable core,
// and on Linux the busy cores count the tasks that run now: while this test
// keeps three threads spinning, the largest of a few readings is at least
// three of the machine's cores (the threads run, or wait to run, which the
// count includes too), never more than the cores asked about.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/cores.hpp"

namespace {

using pflik::detail::busy_cores;

TEST(Cores, BusyCoresCountThreadsThatSpin) {
    const int usable = pflik::detail::usable_cores();
    EXPECT_GE(usable, 1);
    EXPECT_GE(busy_cores(usable), 0);
    EXPECT_LE(busy_cores(1), 1);
#if defined(__linux__)
    constexpr int kSpinners = 3;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> spinners;
    for (int i = 0; i < kSpinners; ++i) {
        spinners.emplace_back([&] {
            started.fetch_add(1);
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    while (started.load() < kSpinners) std::this_thread::yield();
    // Asked about every online processor, so that no share is taken.
    const int online = static_cast<int>(std::thread::hardware_concurrency());
    int most = 0;
    for (int i = 0; i < 50; ++i) {
        const int b = busy_cores(online > 0 ? online : usable);
        if (b > most) most = b;
    }
    stop.store(true);
    for (std::thread& t : spinners) t.join();
    if (online >= kSpinners) {
        EXPECT_GE(most, kSpinners);
    }
#endif
}

}  // namespace
