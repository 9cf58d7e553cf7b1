// Storage declared once. A structure S that holds Buffer members lists
// them in one static member function,
//
//     template <class F>
//     static void each(const Sizes& sizes, F&& f) {
//         f(&S::first, count, "first");
//         ...
//     }
//
// which calls f(member, count, what) for every buffer: member a pointer to
// a Buffer<T> member of S, count its values as std::int64_t (negative when
// its sizing overflowed: form products with checked_mul), what its name in
// an error message. listed_bytes sizes the structure and acquire_listed
// acquires it from that one list, so the bound a call is checked against
// is what it acquires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "pflik/error.hpp"
#include "pflik/vocabulary.hpp"
#include "util/buffer.hpp"
#include "util/checked_size.hpp"

namespace pflik::detail {

// Buffer<T>::bytes(count), the type taken from the member.
template <class S, class T>
std::int64_t buffer_bytes_of(Buffer<T> S::*, std::int64_t count) {
    return Buffer<T>::bytes(count);
}

// b = Buffer<T>(count, what), after the checks of acquire_listed.
template <class T>
void acquire_buffer(Buffer<T>& b, std::int64_t count, const char* what) {
    if (count < 0)
        throw Error(id::kOutOfMemory, std::string("the filter's ") + what + " does not fit in 64 bits");
    if (static_cast<std::uint64_t>(count) > SIZE_MAX) {
        throw Error(id::kOutOfMemory, std::string("the filter's ") + what + " of " +
                                             std::to_string(count) + " values exceeds the address space");
    }
    b = Buffer<T>(static_cast<std::size_t>(count), what);
}

// Bytes every buffer S::each lists for these sizes acquires: the sum of
// Buffer<T>::bytes(count), or -1 when a count is negative or the sum
// exceeds INT64_MAX. An empty list gives 0.
template <class S, class Sizes>
std::int64_t listed_bytes(const Sizes& sizes) {
    std::int64_t total = 0;
    S::each(sizes, [&total](auto member, std::int64_t count, const char*) {
        total = checked_add(total, buffer_bytes_of(member, count));
    });
    return total;
}

// Gives every buffer S::each lists for these sizes its count of values,
// in the list's order. Throws pflik::Error(id::kOutOfMemory) naming the
// buffer when its count is negative or beyond this machine's sizes, or its
// allocation fails; the buffers acquired until then stay with s.
template <class S, class Sizes>
void acquire_listed(S& s, const Sizes& sizes) {
    S::each(sizes, [&s](auto member, std::int64_t count, const char* what) {
        acquire_buffer(s.*member, count, what);
    });
}

// One block of doubles carved into the double* members that S::each
// lists (f(&S::member, count)), each followed by `gap` doubles: the
// doubles of the block, or -1 when a sum exceeds INT64_MAX.
template <class S, class Sizes>
std::int64_t carved_doubles(const Sizes& sizes, std::int64_t gap) {
    std::int64_t total = 0;
    S::each(sizes, [&total, gap](double* S::*, std::int64_t count) {
        total = checked_add(total, checked_add(count, gap));
    });
    return total;
}

// Acquires that block and points every listed member of s into it, in
// the list's order; after each array, on_gap(first double of its gap).
// Throws pflik::Error(id::kOutOfMemory) naming `what` when the block does
// not fit in 64 bits or cannot be had.
template <class S, class Sizes, class OnGap>
std::unique_ptr<double[]> carve_listed(S& s, const Sizes& sizes, const char* what,
                                       std::int64_t gap, OnGap on_gap) {
    const std::int64_t doubles = carved_doubles<S>(sizes, gap);
    if (doubles < 0 || static_cast<std::uint64_t>(doubles) > SIZE_MAX / sizeof(double))
        throw Error(id::kOutOfMemory, std::string(what) + " does not fit in 64 bits");
    std::unique_ptr<double[]> block(new (std::nothrow) double[static_cast<std::size_t>(doubles)]);
    if (!block) {
        throw Error(id::kOutOfMemory, std::string("could not allocate ") + what + " of " +
                                          std::to_string(doubles) + " doubles");
    }
    double* next = block.get();
    S::each(sizes, [&s, &next, gap, &on_gap](double* S::*member, std::int64_t count) {
        s.*member = next;
        next += count;
        on_gap(next);
        next += gap;
    });
    return block;
}

}  // namespace pflik::detail
