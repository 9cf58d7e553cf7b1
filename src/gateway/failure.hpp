// A failure of the module to report to the host, and the one guard that
// turns whatever a step throws into it.
//
// mexErrMsgIdAndTxt does not return (Octave unwinds by longjmp or its own
// exception, MATLAB by its exception), so the module raises it only from
// mexFunction's own frame, once every step has returned and released its
// storage. A step reports instead into a Failure: plain storage only, so
// that it may outlive a jump out of mexFunction.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"

namespace pflik_gateway {

struct Failure {
    bool failed = false;
    char identifier[64] = "";
    char message[1024] = "";
};

inline void set_failure(Failure& f, const char* identifier, const char* message) noexcept {
    f.failed = true;
    std::snprintf(f.identifier, sizeof f.identifier, "%s", identifier);
    std::snprintf(f.message, sizeof f.message, "%s", message);
}

// Appends text to the failure's message, truncating at the buffer's end.
inline void append_message(Failure& f, const char* text) noexcept {
    const std::size_t used = std::strlen(f.message);
    std::snprintf(f.message + used, sizeof f.message - used, "%s", text);
}

// Runs work() unless f has failed already, turning what it throws into f:
// a pflik::Error with its own identifier and message, std::bad_alloc as
// pflik:outOfMemory "out of memory while <doing>", anything else as
// pflik:internal.
template <class Work>
void guarded(Failure& f, const char* doing, Work&& work) noexcept {
    if (f.failed) return;
    char text[160];
    try {
        work();
    } catch (const pflik::Error& e) {
        set_failure(f, e.identifier(), e.what());
    } catch (const std::bad_alloc&) {
        std::snprintf(text, sizeof text, "out of memory while %s", doing);
        set_failure(f, pflik::id::kOutOfMemory, text);
    } catch (const std::exception& e) {
        set_failure(f, pflik::id::kInternal, e.what());
    } catch (...) {
        std::snprintf(text, sizeof text, "unexpected failure while %s", doing);
        set_failure(f, pflik::id::kInternal, text);
    }
}

}  // namespace pflik_gateway
