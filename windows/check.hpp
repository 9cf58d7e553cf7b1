// The tally of the Windows test programs: check() counts a passed or a
// failed expectation and prints each failure; finish() prints the tally
// and gives the exit status (0 when nothing failed).
#pragma once

#include <cstdio>
#include <string>

namespace pflik_windows_test {

inline int passed = 0;
inline int failed = 0;

inline void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s\n", what.c_str());
    }
}

inline int finish() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace pflik_windows_test
