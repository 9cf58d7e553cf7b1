#include "pflik/version.hpp"

// Every build defines PFLIK_VERSION as the bare version of the project's
// CMakeLists.txt (-DPFLIK_VERSION=1.2.3 for version 1.2.3: one
// preprocessing number, so that no build needs to quote it).
#ifndef PFLIK_VERSION
#error "PFLIK_VERSION must be defined by the build"
#endif
#define PFLIK_STRING(x) #x
#define PFLIK_EXPANDED_STRING(x) PFLIK_STRING(x)

namespace pflik {

const char* version() { return PFLIK_EXPANDED_STRING(PFLIK_VERSION); }

}  // namespace pflik
