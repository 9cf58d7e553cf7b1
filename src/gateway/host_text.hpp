// Host arrays described for messages: their dimensions, class and kind.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "failure.hpp"
#include "mex.h"

namespace pflik_gateway {

// Writes the dimensions of an array, "d1 x d2 x ...", all of them (an
// N-d array's, not the two that mxGetM and mxGetN fold it into).
inline void shape_text(const mxArray* a, char* text, std::size_t size) noexcept {
    const std::size_t nd = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    const mwSize* const dims = mxGetDimensions(a);
    if (size > 0) text[0] = '\0';
    for (std::size_t d = 0; d < nd && dims != nullptr; ++d) {
        const std::size_t used = std::strlen(text);
        std::snprintf(text + used, size - used, d == 0 ? "%llu" : " x %llu",
                      static_cast<unsigned long long>(dims[d]));
    }
}

// Describes an array with every dimension, its class and whether it is
// complex or sparse: "a 3 x 4 double matrix", "a complex 1 x 1 double
// array", "a sparse 1 x 1 double array", "a 1 x 1 x 55 double array",
// "a 2 x 3 x 4 int32 array"; "nothing" for a null array.
inline void describe(const mxArray* a, char* text, std::size_t size) noexcept {
    if (a == nullptr) {
        std::snprintf(text, size, "nothing");
        return;
    }
    const char* const name = mxGetClassName(a);
    const bool sparse = mxIsSparse(a), complex = mxIsComplex(a);
    const char* const kind = sparse ? (complex ? "a sparse complex " : "a sparse ")
                                    : (complex ? "a complex " : "a ");
    char shape[160];
    shape_text(a, shape, sizeof shape);
    const bool matrix = mxGetNumberOfDimensions(a) == 2 && mxGetM(a) > 1 && mxGetN(a) > 1;
    std::snprintf(text, size, "%s%s %s %s", kind, shape, name != nullptr ? name : "unknown",
                  matrix ? "matrix" : "array");
}

// A real numeric scalar by its value (NaN, Inf, -Inf or 17 digits), any
// other array as describe() gives it.
inline void value_text(const mxArray* a, char* text, std::size_t size) noexcept {
    const bool scalar = a != nullptr && mxIsNumeric(a) && !mxIsComplex(a) && !mxIsSparse(a) &&
                        mxGetNumberOfElements(a) == 1;
    if (!scalar) {
        describe(a, text, size);
        return;
    }
    const double x = mxGetScalar(a);
    if (std::isnan(x)) std::snprintf(text, size, "NaN");
    else if (std::isinf(x)) std::snprintf(text, size, x > 0 ? "Inf" : "-Inf");
    else std::snprintf(text, size, "%.17g", x);
}

// The text of a char row of fewer than `size` characters with no NUL in
// it, into text (lower-cased into lower, when not null); false for any
// other array.
inline bool row_text(const mxArray* a, char* text, char* lower, std::size_t size) noexcept {
    const bool row = a != nullptr && mxIsChar(a) && mxGetNumberOfDimensions(a) == 2 &&
                     mxGetM(a) == 1 && mxGetN(a) < size && mxGetString(a, text, size) == 0 &&
                     std::strlen(text) == mxGetN(a);
    if (!row) return false;
    for (std::size_t c = 0; lower != nullptr && c < size; ++c)
        lower[c] = text[c] >= 'A' && text[c] <= 'Z' ? static_cast<char>(text[c] - 'A' + 'a')
                                                    : text[c];
    return true;
}

// Explains, for an input other than a column (more than one column, no
// column, or more than two dimensions), that a column vector is expected
// and what was given instead, with all its dimensions.
inline void explain_shape(Failure& f, const mxArray* v) noexcept {
    char what[200], text[320];
    const bool two_d = mxGetNumberOfDimensions(v) == 2;
    if (mxGetNumberOfElements(v) == 0) {
        char shape[160];
        shape_text(v, shape, sizeof shape);
        std::snprintf(text, sizeof text,
                      "; pflik expects a column vector, got an empty %s array", shape);
    } else if (two_d && mxGetM(v) == 1) {
        std::snprintf(text, sizeof text,
                      "; pflik expects a column vector, got a 1 x %llu row vector",
                      static_cast<unsigned long long>(mxGetN(v)));
    } else {
        describe(v, what, sizeof what);
        std::snprintf(text, sizeof text,
                      "; pflik expects a column vector, got %s (only its first column is read)",
                      what);
    }
    append_message(f, text);
}

}  // namespace pflik_gateway
