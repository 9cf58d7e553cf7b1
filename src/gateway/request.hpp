// What a module call asks for: the validated packed vector and the options
// after it, read from the host's inputs.
//
//   ll = pflik(v, name, value, ...)   names in any case and any order; a
//                                     name given twice keeps its last value
//     'threads'   a whole number from 0 to 1024 (0: the call chooses)
//     'uniforms'  the call's uniforms instead of the seeded stream
//     'resample'  'index' or 'hilbert', in any case
//     'proposal'  'bootstrap' or 'guided', in any case
//     'iterations' guided: a whole number from 0 to 3
//     'defensive' guided: a number a with 0 <= a < 1
//   u = pflik(v, 'stream')            the seeded stream, alone
//
// A bad uniforms array is a failure pflik:badUniforms, any other bad
// option pflik:badOption, each naming what was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "failure.hpp"
#include "host_text.hpp"
#include "mex.h"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"
#include "pflik/model.hpp"
#include "pflik/vocabulary.hpp"

namespace pflik_gateway {

// The views (model, uniforms) point into the host's input arrays, which
// stay alive and unchanged for the whole call.
struct Request {
    pflik::Counts counts;
    pflik::Model model;
    pflik::FilterOptions options;
    // True for u = pflik(v, 'stream'): the call returns the stream.
    bool stream = false;
};

// Checks the first input and unpacks it. The vector's length is the number
// of rows of the first input (only its first column is read), and 0 for an
// array without columns, whose data pointer covers no element.
inline void read_vector(int nrhs, const mxArray* const prhs[], Request& out, Failure& f) noexcept {
    if (nrhs < 1 || prhs == nullptr || prhs[0] == nullptr) {
        set_failure(f, pflik::id::kNargin,
                    "pflik needs one input, the packed column vector: ll = pflik(v)");
        return;
    }
    const mxArray* const v = prhs[0];
    if (!mxIsDouble(v) || mxIsComplex(v) || mxIsSparse(v)) {
        char what[200], text[300];
        describe(v, what, sizeof what);
        std::snprintf(text, sizeof text,
                      "the input must be a real, full double column vector; got %s", what);
        set_failure(f, pflik::id::kNotRealDouble, text);
        return;
    }
    const std::size_t columns = mxGetN(v);
    const std::size_t usable = columns == 0 ? 0 : mxGetM(v);
    const double* const data = usable > 0 ? mxGetPr(v) : nullptr;
    constexpr std::size_t kLongest =
        static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t length =
        data == nullptr ? 0 : static_cast<std::int64_t>(usable > kLongest ? kLongest : usable);
    guarded(f, "checking the input vector", [&] {
        const pflik::Unpacked in = pflik::unpack(data, length);
        if (in.ok) {
            out.counts = in.counts;
            out.model = in.model;
            return;
        }
        set_failure(f, in.identifier.c_str(), in.message.c_str());
        if (columns != 1 || mxGetNumberOfDimensions(v) != 2) explain_shape(f, v);
    });
}

// 'threads': a real numeric scalar holding a valid thread count.
inline void read_threads(const mxArray* value, const char* name, Request& out,
                         Failure& f) noexcept {
    const bool scalar = value != nullptr && mxIsNumeric(value) && !mxIsComplex(value) &&
                        !mxIsSparse(value) && mxGetNumberOfElements(value) == 1;
    if (scalar && pflik::valid_thread_count(mxGetScalar(value))) {
        out.options.threads = static_cast<int>(mxGetScalar(value));
        return;
    }
    char what[200], text[512];
    value_text(value, what, sizeof what);
    std::snprintf(text, sizeof text, "the value of option '%s' must be %s, got %s", name,
                  pflik::thread_count_rule().c_str(), what);
    set_failure(f, pflik::id::kBadOption, text);
}

// 'uniforms': a real full double vector (one row or one column, or empty).
// Only the array is checked here; its length and values are the prepared
// call's to check.
inline void read_uniforms(const mxArray* value, const char* name, Request& out,
                          Failure& f) noexcept {
    char what[200], text[512];
    describe(value, what, sizeof what);
    const char* rule = "a real, full double vector";
    bool ok = value != nullptr && mxIsDouble(value) && !mxIsComplex(value) && !mxIsSparse(value);
    if (ok) {
        rule = "a vector (one row or one column)";
        ok = mxGetNumberOfDimensions(value) == 2 &&
             (mxGetM(value) == 1 || mxGetN(value) == 1 || mxGetNumberOfElements(value) == 0);
    }
    if (!ok) {
        std::snprintf(text, sizeof text, "the value of option '%s' must be %s, got %s", name,
                      rule, what);
        set_failure(f, pflik::id::kBadUniforms, text);
        return;
    }
    const std::size_t count = mxGetNumberOfElements(value);
    out.options.supply_uniforms(count > 0 ? mxGetPr(value) : nullptr,
                                static_cast<std::int64_t>(count));
}

// 'resample': the name of an order in any case, a char row.
inline void read_resample(const mxArray* value, const char* name, Request& out,
                          Failure& f) noexcept {
    char given[32] = "", lower[32] = "";
    if (row_text(value, given, lower, sizeof given)) {
        bool known = false;
        guarded(f, "reading the options", [&] {
            known = pflik::parse_resample(lower, &out.options.resample);
        });
        if (known || f.failed) return;
    }
    char what[200], text[512];
    if (given[0] != '\0') std::snprintf(what, sizeof what, "'%s'", given);
    else describe(value, what, sizeof what);
    std::snprintf(text, sizeof text, "the value of option '%s' must be %s, got %s", name,
                  pflik::resample_names("'").c_str(), what);
    set_failure(f, pflik::id::kBadOption, text);
}

// 'proposal': the name of a proposal in any case, a char row.
inline void read_proposal(const mxArray* value, const char* name, Request& out,
                          Failure& f) noexcept {
    char given[32] = "", lower[32] = "";
    if (row_text(value, given, lower, sizeof given)) {
        bool known = false;
        guarded(f, "reading the options", [&] {
            known = pflik::parse_proposal(lower, &out.options.proposal);
        });
        if (known || f.failed) return;
    }
    char what[200], text[512];
    if (given[0] != '\0') std::snprintf(what, sizeof what, "'%s'", given);
    else describe(value, what, sizeof what);
    std::snprintf(text, sizeof text, "the value of option '%s' must be %s, got %s", name,
                  pflik::proposal_names("'").c_str(), what);
    set_failure(f, pflik::id::kBadOption, text);
}

// A real numeric scalar x with valid(x), else a failure naming the rule.
inline bool read_number(const mxArray* value, const char* name, bool (*valid)(double),
                        const char* rule, double* x, Failure& f) noexcept {
    const bool scalar = value != nullptr && mxIsNumeric(value) && !mxIsComplex(value) &&
                        !mxIsSparse(value) && mxGetNumberOfElements(value) == 1;
    if (scalar && valid(mxGetScalar(value))) {
        *x = mxGetScalar(value);
        return true;
    }
    char what[200], text[512];
    value_text(value, what, sizeof what);
    std::snprintf(text, sizeof text, "the value of option '%s' must be %s, got %s", name, rule,
                  what);
    set_failure(f, pflik::id::kBadOption, text);
    return false;
}

// 'iterations': a whole number from 0 to 3.
inline void read_iterations(const mxArray* value, const char* name, Request& out,
                            Failure& f) noexcept {
    double x = 0.0;
    std::string rule;
    guarded(f, "reading the options", [&] { rule = pflik::iterations_rule(); });
    if (!f.failed && read_number(value, name, pflik::valid_iterations, rule.c_str(), &x, f))
        out.options.iterations = static_cast<int>(x);
}

// 'defensive': a number a with 0 <= a < 1.
inline void read_defensive(const mxArray* value, const char* name, Request& out,
                           Failure& f) noexcept {
    std::string rule;
    guarded(f, "reading the options", [&] { rule = pflik::defensive_rule(); });
    if (!f.failed)
        read_number(value, name, pflik::valid_defensive, rule.c_str(), &out.options.defensive, f);
}

inline void usage_failure(Failure& f, const char* text) noexcept {
    char message[1024];
    std::snprintf(message, sizeof message,
                  "%s; pflik takes ll = pflik(v, name, value, ...) with the options "
                  "'threads', n; 'uniforms', u; 'resample', 'index' or 'hilbert'; "
                  "'proposal', 'bootstrap' or 'guided'; 'iterations', k; 'defensive', a; "
                  "or u = pflik(v, 'stream')",
                  text);
    set_failure(f, pflik::id::kBadOption, message);
}

// Reads the name/value pairs after the vector, and the lone flag of
// u = pflik(v, 'stream').
inline void read_options(int nrhs, const mxArray* const prhs[], Request& out,
                         Failure& f) noexcept {
    for (int i = 1; i < nrhs && !f.failed; i += 2) {
        char text[512], name[32] = "", lower[32] = "";
        const mxArray* const key = prhs[i];
        const bool is_name = key != nullptr && mxIsChar(key) &&
                             mxGetNumberOfDimensions(key) == 2 && mxGetM(key) == 1 &&
                             mxGetN(key) < sizeof name && mxGetString(key, name, sizeof name) == 0;
        if (!is_name) {
            char what[200];
            describe(key, what, sizeof what);
            std::snprintf(text, sizeof text, "input %d must be an option name, got %s", i + 1,
                          what);
            return usage_failure(f, text);
        }
        // A NUL inside the name would end the C string early.
        if (std::strlen(name) < mxGetN(key)) {
            std::snprintf(text, sizeof text, "unknown option '%s' with a NUL character", name);
            return usage_failure(f, text);
        }
        for (std::size_t c = 0; c < sizeof name; ++c)
            lower[c] = name[c] >= 'A' && name[c] <= 'Z' ? static_cast<char>(name[c] - 'A' + 'a')
                                                        : name[c];
        namespace option = pflik::option;
        if (std::strcmp(lower, option::kStream) == 0) {
            if (i == 1 && nrhs == 2) {
                out.stream = true;
                return;
            }
            std::snprintf(text, sizeof text,
                          "option '%s' takes no value and no other option: u = pflik(v, 'stream')",
                          name);
            return set_failure(f, pflik::id::kBadOption, text);
        }
        using Reader = void (*)(const mxArray*, const char*, Request&, Failure&) noexcept;
        const Reader read = std::strcmp(lower, option::kThreads) == 0    ? read_threads
                            : std::strcmp(lower, option::kUniforms) == 0 ? read_uniforms
                            : std::strcmp(lower, option::kResample) == 0 ? read_resample
                            : std::strcmp(lower, option::kProposal) == 0 ? read_proposal
                            : std::strcmp(lower, option::kIterations) == 0 ? read_iterations
                            : std::strcmp(lower, option::kDefensive) == 0 ? read_defensive
                                                                           : nullptr;
        if (read == nullptr) {
            std::snprintf(text, sizeof text, "unknown option '%s'", name);
            return usage_failure(f, text);
        }
        if (i + 1 >= nrhs) {
            std::snprintf(text, sizeof text, "option '%s' needs a value", name);
            return usage_failure(f, text);
        }
        read(prhs[i + 1], name, out, f);
    }
}

}  // namespace pflik_gateway
