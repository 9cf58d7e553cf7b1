// An array acquired once, before any loop, and released with its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"
#include "util/checked_size.hpp"

namespace pflik::detail {

// n values of T, the first at a 64-byte boundary (a cache line, and the
// widest vector the kernels load), uninitialised. Throws
// pflik::Error("pflik:outOfMemory") naming `what` and n when the storage
// cannot be had. An empty buffer (n = 0) still has a valid data().
template <class T>
class Buffer {
public:
    // Values acquired beyond the n asked for, room to reach the boundary.
    static constexpr std::size_t kPad = 64 / sizeof(T);
    static_assert(64 % sizeof(T) == 0, "the boundary must fall on a value");

    // Bytes a buffer of n values acquires: (n + kPad) * sizeof(T), or -1
    // when n is negative or that exceeds INT64_MAX.
    static std::int64_t bytes(std::int64_t n) {
        return checked_mul(checked_add(n, static_cast<std::int64_t>(kPad)),
                           static_cast<std::int64_t>(sizeof(T)));
    }

    Buffer() = default;
    Buffer(std::size_t n, const char* what) {
        if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T) - kPad) fail(n, what);
        storage_.reset(new (std::nothrow) T[n + kPad]);
        if (!storage_) fail(n, what);
        data_ = storage_.get();
        while (reinterpret_cast<std::uintptr_t>(data_) % 64 != 0) ++data_;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    [[noreturn]] static void fail(std::size_t n, const char* what) {
        throw Error(id::kOutOfMemory, std::string("could not allocate the filter's ") + what +
                                             " of " + std::to_string(n) + " values");
    }

    std::unique_ptr<T[]> storage_;
    T* data_ = nullptr;
};

}  // namespace pflik::detail
