// The one exception type of the library: an identifier such as
// "pflik:shortInput" and a message built from the values that failed.
#pragma once

#include <stdexcept>
#include <string>

namespace pflik {

class Error : public std::runtime_error {
public:
    Error(std::string identifier, const std::string& message)
        : std::runtime_error(message), identifier_(std::move(identifier)) {}

    const char* identifier() const noexcept { return identifier_.c_str(); }

private:
    std::string identifier_;
};

}  // namespace pflik
