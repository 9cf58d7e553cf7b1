// Sets the rounding mode for a scope and restores the caller's after it,
// also when a check in between fails.
#pragma once

#include <cfenv>

namespace pflik::test {

class RoundingMode {
public:
    explicit RoundingMode(int mode) : saved_(std::fegetround()), ok_(std::fesetround(mode) == 0) {}
    ~RoundingMode() { std::fesetround(saved_); }
    RoundingMode(const RoundingMode&) = delete;
    RoundingMode& operator=(const RoundingMode&) = delete;

    // False when this machine cannot round that way.
    bool ok() const { return ok_; }

private:
    int saved_;
    bool ok_;
};

// The directed modes and their names, for tables of cases.
struct NamedMode {
    int mode;
    const char* name;
};
inline constexpr NamedMode kDirectedModes[] = {
    {FE_UPWARD, "upward"}, {FE_DOWNWARD, "downward"}, {FE_TOWARDZERO, "toward zero"}};

}  // namespace pflik::test
