// The memory check a front end makes before it allocates a call's results:
// the bytes of the results, and the bound that the process's address-space
// limit lowers below the physical memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "common/model_builder.hpp"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"

namespace {

using pflik::test::counts_of;

// The identifier of the error check_memory throws, or "" when it accepts.
std::string refusal(const pflik::Counts& k, bool diagnostics, std::int64_t extra = 0,
                    std::string* message = nullptr) {
    try {
        pflik::check_memory(k, pflik::FilterOptions(), diagnostics, extra);
    } catch (const pflik::Error& e) {
        if (message != nullptr) *message = e.what();
        return e.identifier();
    }
    return "";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

TEST(MemoryCheck, ResultBytesCountEveryArrayAndOverflowToMinusOne) {
    struct Case {
        int n_states, n_quad, n_periods;
        bool diagnostics;
        std::int64_t bytes;
    } const cases[] = {
        {1, 0, 0, false, 0},
        {1, 0, 0, true, 0},
        {2, 1, 5, false, 5 * 8},
        // loglik, ess and khat, then mean and std_dev of 3 rows each.
        {2, 1, 5, true, (5 + 5 + 5 + 2 * 5 * 3) * 8},
        {1, 0, 2147483647, false, std::int64_t{2147483647} * 8},
        // 2 * (2^31 - 1) * (2^31 - 1) doubles is more than 2^63 bytes.
        {1, 2147483646, 2147483647, true, -1},
    };
    for (const Case& c : cases) {
        const pflik::Counts k = counts_of(c.n_states, c.n_quad, 0, 1, c.n_periods);
        EXPECT_EQ(pflik::result_bytes(k, c.diagnostics), c.bytes)
            << c.n_states << " states, " << c.n_quad << " quad, " << c.n_periods << " periods";
    }
}

TEST(MemoryCheck, RefusesResultsBeyondTheBoundAndNamesTheirBytes) {
    const std::uint64_t bound = pflik::usable_memory_bytes();
    if (bound == 0) GTEST_SKIP() << "this system does not tell its memory";
    ASSERT_LE(bound, pflik::physical_memory_bytes() == 0 ? bound : pflik::physical_memory_bytes());
    // Five doubles of results per period with diagnostics and one variable.
    const std::int64_t periods = static_cast<std::int64_t>(bound / 8 / 4 + 1);
    if (periods > 2147483647) GTEST_SKIP() << "more memory than 32-bit counts reach";
    const pflik::Counts k = counts_of(1, 0, 0, 1, static_cast<int>(periods));
    std::string message;
    EXPECT_EQ(refusal(k, true, 0, &message), "pflik:outOfMemory");
    EXPECT_NE(message.find(std::to_string(pflik::result_bytes(k, true)) + " bytes of results"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(std::to_string(bound)), std::string::npos) << message;
    // The same counts fit without the diagnostics' arrays, until the front
    // end's own bytes tip them over.
    EXPECT_EQ(refusal(k, false), "");
    EXPECT_EQ(refusal(k, false, static_cast<std::int64_t>(bound)), "pflik:outOfMemory");
    EXPECT_EQ(refusal(k, false, -1), "pflik:outOfMemory");
    // Bad counts are refused as the filter refuses them.
    EXPECT_EQ(refusal(counts_of(1, 0, 0, 0, 3), false), "pflik:noParticles");
}

#if !defined(_WIN32)
TEST(MemoryCheck, TheAddressSpaceLimitLowersTheBound) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs the whole address space";
    const std::uint64_t physical = pflik::physical_memory_bytes();
    if (physical == 0) GTEST_SKIP() << "this system does not tell its physical memory";
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    const rlim_t lowered = static_cast<rlim_t>(physical / 2);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < lowered)
        GTEST_SKIP() << "the hard limit is already below half the physical memory";
    // Results of 3/4 of the lowered bound, checked while the limit holds;
    // nothing of that size is allocated.
    const std::int64_t periods = static_cast<std::int64_t>(lowered / 8 / 4 * 3);
    if (periods > 2147483647) GTEST_SKIP() << "more memory than 32-bit counts reach";
    const pflik::Counts k = counts_of(1, 0, 0, 1, static_cast<int>(periods));
    const pflik::Counts small = counts_of(1, 0, 0, 1, 1000);

    struct rlimit limit = saved;
    limit.rlim_cur = lowered;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    // User-mode emulators (qemu) accept the limit but keep it off the
    // emulated process, which reads the old one back.
    struct rlimit applied;
    if (getrlimit(RLIMIT_AS, &applied) != 0 || applied.rlim_cur != lowered) {
        setrlimit(RLIMIT_AS, &saved);
        GTEST_SKIP() << "this system does not apply a lowered address-space limit";
    }
    const std::uint64_t bound = pflik::usable_memory_bytes();
    const std::string big_diagnosed = refusal(k, true);
    const std::string big_plain = refusal(k, false);
    const std::string small_diagnosed = refusal(small, true);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

    EXPECT_EQ(bound, static_cast<std::uint64_t>(lowered));
    EXPECT_EQ(big_diagnosed, "pflik:outOfMemory");
    EXPECT_EQ(big_plain, "");
    EXPECT_EQ(small_diagnosed, "");
    EXPECT_EQ(pflik::usable_memory_bytes(), saved.rlim_cur == RLIM_INFINITY || saved.rlim_cur > physical
                                                ? physical
                                                : static_cast<std::uint64_t>(saved.rlim_cur));
}
#endif
