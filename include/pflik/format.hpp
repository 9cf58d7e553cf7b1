// Number formatting of the library's messages and the command-line runner.
#pragma once

#include <string>

namespace pflik {

// A double with 17 significant digits, so that it reads back to the same
// bits; non-finite values as NaN, Inf and -Inf.
std::string format_double(double x);

}  // namespace pflik
