// The library's version.
#pragma once

namespace pflik {

// The version of this build, "major.minor.patch", as the project's CMake
// build declares it.
const char* version();

}  // namespace pflik
