// The host entry point: ll = pflik(v), [ll, info] = pflik(v), with the
// options pflik(v, 'threads', n, 'uniforms', u, 'resample', 'hilbert'),
// and u = pflik(v, 'stream').
//
// Validates the packed vector (first input) and the options after it, then
// places the n_periods x 1 real double column of per-period log-likelihood
// contributions in plhs[0], also when no output was requested (so that
// `ans` is set). With a second output it also fills a struct of
// diagnostics: ess (n_periods x 1), mean and std (n_periods x n_vars) and
// n_particles. With 'stream' it places instead the stream_length x 1
// column of the uniforms a seeded call draws (pflik_stream.m calls this).
//
// Written against the plain C MEX API (mxGetPr, not the interleaved-complex
// accessors), so the same file builds with Octave's `mkoctfile --mex` and
// with MATLAB's `mex` on Linux and Windows.
//
// mexErrMsgIdAndTxt does not return: Octave unwinds by longjmp or its own
// exception, MATLAB by its exception. It is therefore called only from
// mexFunction's own frame, where nothing with a destructor is alive. All
// work that owns storage or may throw runs in the noexcept helpers below,
// which report a failure as a fixed-size record and release their storage
// before they return.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "mex.h"
#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"
#include "pflik/model.hpp"

namespace {

// A failure to report to the host. Plain storage only, so that it may
// outlive a jump out of mexFunction.
struct Failure {
    bool failed;
    char identifier[64];
    char message[1024];
};

void set_failure(Failure& f, const char* identifier, const char* message) noexcept {
    f.failed = true;
    std::snprintf(f.identifier, sizeof f.identifier, "%s", identifier);
    std::snprintf(f.message, sizeof f.message, "%s", message);
}

// Appends text to the failure's message, truncating at the buffer's end.
void append_message(Failure& f, const char* text) noexcept {
    const std::size_t used = std::strlen(f.message);
    std::snprintf(f.message + used, sizeof f.message - used, "%s", text);
}

// Counts and views of a validated input, and the options of the call.
// The views (model, uniforms) point into the host's input arrays, which
// stay alive and unchanged for the whole call.
struct Validated {
    pflik::Counts counts;
    pflik::Model model;
    int threads = 1;
    pflik::FilterOptions::Resample resample = pflik::FilterOptions::Resample::index;
    // Null for the stream seeded from the vector; otherwise the supplied
    // values, never null (kNoUniforms stands for an empty array).
    const double* uniforms = nullptr;
    std::int64_t uniforms_length = 0;
    // True for u = pflik(v, 'stream'): the call returns the stream.
    bool stream = false;
};

// The data pointer of an empty uniforms array: not null, so that the
// library treats it as supplied (and refuses its length).
const double kNoUniforms[1] = {0.5};

// Explains, for an input with other than one column, that a column vector
// is expected and what was given instead.
void explain_shape(Failure& f, std::size_t rows, std::size_t columns) noexcept {
    char text[160];
    const unsigned long long m = rows, n = columns;
    if (columns == 0) {
        std::snprintf(text, sizeof text,
                      "; pflik expects a column vector, got an empty %llu x %llu array", m, n);
    } else if (rows == 1) {
        std::snprintf(text, sizeof text,
                      "; pflik expects a column vector, got a 1 x %llu row vector", n);
    } else {
        std::snprintf(text, sizeof text,
                      "; pflik expects a column vector, got a %llu x %llu matrix"
                      " (only its first column is read)",
                      m, n);
    }
    append_message(f, text);
}

// Checks the first input and unpacks it. The vector's length is the number
// of rows of the first input (only its first column is read), and 0 for an
// array without columns, whose data pointer covers no element. On success
// fills out and leaves f.failed false.
void validate(int nrhs, const mxArray* const prhs[], Validated& out, Failure& f) noexcept {
    if (nrhs < 1 || prhs == nullptr || prhs[0] == nullptr) {
        set_failure(f, "pflik:nargin",
                    "pflik needs one input, the packed column vector: ll = pflik(v)");
        return;
    }
    const mxArray* const v = prhs[0];
    if (!mxIsDouble(v) || mxIsComplex(v) || mxIsSparse(v)) {
        const bool sparse = mxIsSparse(v), complex = mxIsComplex(v);
        const char* const kind = sparse ? (complex ? "a sparse complex" : "a sparse")
                                        : (complex ? "a complex" : "an");
        const char* const name = mxGetClassName(v);
        char text[200];
        std::snprintf(text, sizeof text,
                      "the input must be a real, full double column vector; got %s array of "
                      "class %s",
                      kind, name != nullptr ? name : "unknown");
        set_failure(f, "pflik:notRealDouble", text);
        return;
    }

    const std::size_t rows = mxGetM(v);
    const std::size_t columns = mxGetN(v);
    const std::size_t usable = columns == 0 ? 0 : rows;
    const double* const data = usable > 0 ? mxGetPr(v) : nullptr;
    constexpr std::size_t kLongest =
        static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t length =
        data == nullptr ? 0 : static_cast<std::int64_t>(usable > kLongest ? kLongest : usable);

    try {
        const pflik::Unpacked in = pflik::unpack(data, length);
        if (!in.ok) {
            set_failure(f, in.identifier.c_str(), in.message.c_str());
            if (columns != 1) explain_shape(f, rows, columns);
            return;
        }
        out.counts = in.counts;
        out.model = in.model;
    } catch (const std::bad_alloc&) {
        set_failure(f, "pflik:outOfMemory", "out of memory while checking the input vector");
        return;
    } catch (const std::exception& e) {
        set_failure(f, "pflik:internal", e.what());
        return;
    } catch (...) {
        set_failure(f, "pflik:internal", "unexpected failure while checking the input vector");
        return;
    }

}

// Describes an option input for a message: its size and class.
void describe(const mxArray* a, char* text, std::size_t size) noexcept {
    const char* const name = mxGetClassName(a);
    std::snprintf(text, size, "a %llu x %llu %s array",
                  static_cast<unsigned long long>(mxGetM(a)),
                  static_cast<unsigned long long>(mxGetN(a)), name != nullptr ? name : "unknown");
}

// Describes an array for a message with every dimension, its class and
// whether it is complex or sparse: "a 3 x 4 double matrix", "a complex
// 1 x 5 double array", "a 2 x 3 x 4 int32 array".
void describe_dimensions(const mxArray* a, char* text, std::size_t size) noexcept {
    const char* const name = mxGetClassName(a);
    const bool sparse = mxIsSparse(a), complex = mxIsComplex(a);
    const char* const kind = sparse ? (complex ? "a sparse complex " : "a sparse ")
                                    : (complex ? "a complex " : "a ");
    const std::size_t nd = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    const mwSize* const dims = mxGetDimensions(a);
    char shape[160] = "";
    for (std::size_t d = 0; d < nd && dims != nullptr; ++d) {
        const std::size_t used = std::strlen(shape);
        std::snprintf(shape + used, sizeof shape - used, d == 0 ? "%llu" : " x %llu",
                      static_cast<unsigned long long>(dims[d]));
    }
    const bool matrix = nd == 2 && mxGetM(a) > 1 && mxGetN(a) > 1;
    std::snprintf(text, size, "%s%s %s %s", kind, shape, name != nullptr ? name : "unknown",
                  matrix ? "matrix" : "array");
}

// The value of option `name`: a real numeric scalar holding a whole number
// from 0 to 1024, 0 standing for every core this process may use. False
// (with f set to pflik:badOption) otherwise.
bool parse_thread_count(const mxArray* value, const char* name, int& threads, Failure& f) noexcept {
    const bool scalar = value != nullptr && mxIsNumeric(value) && !mxIsComplex(value) &&
                        !mxIsSparse(value) && mxGetNumberOfElements(value) == 1;
    const double n = scalar ? mxGetScalar(value) : -1.0;
    if (scalar && n >= 0.0 && n <= 1024.0 && n == static_cast<double>(static_cast<int>(n))) {
        threads = static_cast<int>(n);
        return true;
    }
    char what[160], text[512];
    if (scalar && std::isnan(n)) std::snprintf(what, sizeof what, "NaN");
    else if (scalar && std::isinf(n)) std::snprintf(what, sizeof what, n > 0 ? "Inf" : "-Inf");
    else if (scalar) std::snprintf(what, sizeof what, "%.17g", n);
    else if (value != nullptr) describe(value, what, sizeof what);
    else std::snprintf(what, sizeof what, "nothing");
    std::snprintf(text, sizeof text,
                  "the value of option '%s' must be a whole number from 0 to 1024 "
                  "(0: every core), got %s",
                  name, what);
    set_failure(f, "pflik:badOption", text);
    return false;
}

// The value of option `name`: the call's uniforms, a real full double
// vector (one row or one column, or empty). Only the array is checked
// here; its length and values are the library's to check. False (with f
// set to pflik:badUniforms) for any other array.
bool parse_uniforms(const mxArray* value, const char* name, Validated& out, Failure& f) noexcept {
    char what[200], text[512];
    if (value == nullptr) {
        std::snprintf(text, sizeof text,
                      "the value of option '%s' must be a real, full double vector, got nothing",
                      name);
        set_failure(f, "pflik:badUniforms", text);
        return false;
    }
    describe_dimensions(value, what, sizeof what);
    if (!mxIsDouble(value) || mxIsComplex(value) || mxIsSparse(value)) {
        std::snprintf(text, sizeof text,
                      "the value of option '%s' must be a real, full double vector, got %s", name,
                      what);
        set_failure(f, "pflik:badUniforms", text);
        return false;
    }
    const std::size_t count = mxGetNumberOfElements(value);
    const bool vector = mxGetNumberOfDimensions(value) == 2 &&
                        (mxGetM(value) == 1 || mxGetN(value) == 1 || count == 0);
    if (!vector) {
        std::snprintf(text, sizeof text,
                      "the value of option '%s' must be a vector (one row or one column), got %s",
                      name, what);
        set_failure(f, "pflik:badUniforms", text);
        return false;
    }
    const double* const data = count > 0 ? mxGetPr(value) : nullptr;
    out.uniforms = data != nullptr ? data : kNoUniforms;
    out.uniforms_length = data != nullptr ? static_cast<std::int64_t>(count) : 0;
    return true;
}

// The value of option `name`: 'index' or 'hilbert' in any case, a char
// row. False (with f set to pflik:badOption) otherwise.
bool parse_resample_order(const mxArray* value, const char* name,
                          pflik::FilterOptions::Resample& resample, Failure& f) noexcept {
    char given[32] = "";
    const bool is_text = value != nullptr && mxIsChar(value) && mxGetM(value) == 1 &&
                         mxGetN(value) < sizeof given &&
                         mxGetString(value, given, sizeof given) == 0 &&
                         std::strlen(given) == mxGetN(value);
    if (is_text) {
        for (char& c : given)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool known = false;
        try {
            known = pflik::parse_resample(given, &resample);
        } catch (...) {
            known = false;
        }
        if (known) return true;
        // The name as given, for the message.
        mxGetString(value, given, sizeof given);
    }
    char what[200], text[512];
    if (is_text) std::snprintf(what, sizeof what, "'%s'", given);
    else if (value != nullptr) describe_dimensions(value, what, sizeof what);
    else std::snprintf(what, sizeof what, "nothing");
    std::snprintf(text, sizeof text,
                  "the value of option '%s' must be 'index' or 'hilbert', got %s", name, what);
    set_failure(f, "pflik:badOption", text);
    return false;
}

// Reads the name/value pairs after the vector, names in any case and any
// order; a name given twice takes its last value.
//   'threads'   a whole number from 0 to 1024, 0 meaning every core this
//               process may use
//   'uniforms'  the call's uniforms instead of the seeded stream
//   'resample'  'index' or 'hilbert'
// and the lone flag of u = pflik(v, 'stream'). A bad uniforms array is a
// failure pflik:badUniforms, any other bad input pflik:badOption, each
// naming what was given.
void parse_options(int nrhs, const mxArray* const prhs[], Validated& out, Failure& f) noexcept {
    const char* const usage =
        "; pflik takes ll = pflik(v, name, value, ...) with the options 'threads', n; "
        "'uniforms', u; 'resample', 'index' or 'hilbert'; or u = pflik(v, 'stream')";
    for (int i = 1; i < nrhs; i += 2) {
        char text[768], what[160];
        char name[32] = "";
        const mxArray* const key = prhs[i];
        const bool is_name = key != nullptr && mxIsChar(key) && mxGetM(key) == 1 &&
                             mxGetN(key) < sizeof name &&
                             mxGetString(key, name, sizeof name) == 0;
        if (!is_name) {
            if (key != nullptr) describe(key, what, sizeof what);
            else std::snprintf(what, sizeof what, "nothing");
            std::snprintf(text, sizeof text, "input %d must be an option name, got %s%s", i + 1,
                          what, usage);
            set_failure(f, "pflik:badOption", text);
            return;
        }
        char lower[sizeof name];
        for (std::size_t c = 0; c < sizeof name; ++c)
            lower[c] = (name[c] >= 'A' && name[c] <= 'Z') ? static_cast<char>(name[c] - 'A' + 'a')
                                                          : name[c];
        // A NUL inside the name would end the C string early.
        if (std::strlen(name) < mxGetN(key)) {
            std::snprintf(text, sizeof text, "unknown option '%s' with a NUL character%s", name,
                          usage);
            set_failure(f, "pflik:badOption", text);
            return;
        }
        const bool threads = std::strcmp(lower, "threads") == 0;
        const bool uniforms = std::strcmp(lower, "uniforms") == 0;
        const bool resample = std::strcmp(lower, "resample") == 0;
        if (std::strcmp(lower, "stream") == 0) {
            if (i == 1 && nrhs == 2) {
                out.stream = true;
                return;
            }
            std::snprintf(text, sizeof text,
                          "option '%s' takes no value and no other option: u = pflik(v, 'stream')",
                          name);
            set_failure(f, "pflik:badOption", text);
            return;
        }
        if (!threads && !uniforms && !resample) {
            std::snprintf(text, sizeof text, "unknown option '%s'%s", name, usage);
            set_failure(f, "pflik:badOption", text);
            return;
        }
        if (i + 1 >= nrhs) {
            std::snprintf(text, sizeof text, "option '%s' needs a value%s", name, usage);
            set_failure(f, "pflik:badOption", text);
            return;
        }
        const mxArray* const value = prhs[i + 1];
        const bool ok = threads    ? parse_thread_count(value, name, out.threads, f)
                        : uniforms ? parse_uniforms(value, name, out, f)
                                   : parse_resample_order(value, name, out.resample, f);
        if (!ok) return;
    }
}

// The result arrays of one call; every pointer is null or owned here
// until placed in an output slot.
struct Outputs {
    mxArray* loglik = nullptr;
    mxArray* ess = nullptr;
    mxArray* mean = nullptr;
    mxArray* std_dev = nullptr;
};

void destroy(Outputs& o) noexcept {
    for (mxArray** a : {&o.loglik, &o.ess, &o.mean, &o.std_dev}) {
        if (*a != nullptr) mxDestroyArray(*a);
        *a = nullptr;
    }
}

// Refuses results (n_periods doubles, and with diagnostics 2 * n_periods *
// n_vars more) that could not fit in this machine's memory before asking
// the host for them.
void check_result_size(const pflik::Counts& k, bool diagnostics, Failure& f) noexcept {
    // Both counts are below 2^31, so the count of doubles stays below 2^63.
    const std::uint64_t memory = pflik::physical_memory_bytes();
    const std::uint64_t periods = static_cast<std::uint64_t>(k.n_periods);
    const std::uint64_t vars = static_cast<std::uint64_t>(k.n_vars);
    const std::uint64_t doubles = periods + (diagnostics ? 2 * periods * vars : 0);
    if (memory == 0 || doubles <= memory / sizeof(double)) return;
    char text[240];
    if (diagnostics) {
        std::snprintf(text, sizeof text,
                      "the results of n_periods = %lld and n_vars = %lld with diagnostics need "
                      "more than this machine's %llu bytes of memory",
                      static_cast<long long>(k.n_periods), static_cast<long long>(k.n_vars),
                      static_cast<unsigned long long>(memory));
    } else {
        std::snprintf(text, sizeof text,
                      "the result of n_periods = %lld doubles needs more than this machine's "
                      "%llu bytes of memory",
                      static_cast<long long>(k.n_periods), static_cast<unsigned long long>(memory));
    }
    set_failure(f, "pflik:outOfMemory", text);
}

// Refuses the stream of u = pflik(v, 'stream') (stream_length(k) doubles)
// when its length does not fit in 64 bits or it could not fit in this
// machine's memory, before asking the host for it.
void check_stream_size(const pflik::Counts& k, Failure& f) noexcept {
    const std::int64_t n = pflik::stream_length(k);
    const std::uint64_t memory = pflik::physical_memory_bytes();
    if (n >= 0 && (memory == 0 || static_cast<std::uint64_t>(n) <= memory / sizeof(double)))
        return;
    char text[320];
    const long long ns = k.n_states, np = k.n_particles, nt = k.n_periods;
    if (n < 0) {
        std::snprintf(text, sizeof text,
                      "the stream of n_states = %lld, n_particles = %lld and n_periods = %lld "
                      "holds more than 2^63 values",
                      ns, np, nt);
    } else {
        std::snprintf(text, sizeof text,
                      "the stream of n_states = %lld, n_particles = %lld and n_periods = %lld, "
                      "%lld doubles, needs more than this machine's %llu bytes of memory",
                      ns, np, nt, static_cast<long long>(n),
                      static_cast<unsigned long long>(memory));
    }
    set_failure(f, "pflik:outOfMemory", text);
}

// Refuses supplied uniforms of the wrong length or with a value outside
// (0, 1) (the library's check and message), before any result exists.
void check_supplied_uniforms(const Validated& in, Failure& f) noexcept {
    if (in.uniforms == nullptr) return;
    try {
        pflik::check_uniforms(in.counts, in.uniforms, in.uniforms_length);
    } catch (const pflik::Error& e) {
        set_failure(f, e.identifier(), e.what());
    } catch (const std::exception& e) {
        set_failure(f, "pflik:internal", e.what());
    } catch (...) {
        set_failure(f, "pflik:internal", "unexpected failure while checking the uniforms");
    }
}

// Writes the stream seeded from the vector into `stream`, a column of
// stream_length(in.counts) doubles.
void run_stream(const Validated& in, mxArray* stream, Failure& f) noexcept {
    try {
        pflik::fill_stream(in.counts, mxGetPr(stream));
    } catch (const pflik::Error& e) {
        set_failure(f, e.identifier(), e.what());
    } catch (const std::bad_alloc&) {
        set_failure(f, "pflik:outOfMemory", "out of memory while drawing the stream");
    } catch (const std::exception& e) {
        set_failure(f, "pflik:internal", e.what());
    } catch (...) {
        set_failure(f, "pflik:internal", "unexpected failure while drawing the stream");
    }
}

// Runs the filter into the outputs (the diagnostics when o.ess is set).
void run_filter(const Validated& in, Outputs& o, Failure& f) noexcept {
    try {
        pflik::FilterOptions options;
        options.threads = in.threads;
        options.resample = in.resample;
        options.uniforms = in.uniforms;
        options.uniforms_length = in.uniforms_length;
        pflik::Diagnostics d;
        if (o.ess != nullptr) {
            d.ess = mxGetPr(o.ess);
            d.mean = mxGetPr(o.mean);
            d.std_dev = mxGetPr(o.std_dev);
        }
        pflik::particle_filter(in.counts, in.model, mxGetPr(o.loglik), options, d);
    } catch (const pflik::Error& e) {
        set_failure(f, e.identifier(), e.what());
    } catch (const std::bad_alloc&) {
        set_failure(f, "pflik:outOfMemory", "out of memory while running the particle filter");
    } catch (const std::exception& e) {
        set_failure(f, "pflik:internal", e.what());
    } catch (...) {
        set_failure(f, "pflik:internal", "unexpected failure in the particle filter");
    }
}


// Creates the result arrays: loglik, and with diagnostics ess, mean and
// std_dev. False, with nothing left allocated, when the host returns null
// for one. Not noexcept: a host may instead unwind from inside its
// allocation (Octave does), which must reach mexFunction's caller; it
// releases the arrays of the call itself.
bool create_outputs(const pflik::Counts& k, bool diagnostics, Outputs& out) {
    const mwSize periods = static_cast<mwSize>(k.n_periods);
    const mwSize vars = static_cast<mwSize>(k.n_vars);
    out.loglik = mxCreateDoubleMatrix(periods, 1, mxREAL);
    if (diagnostics && out.loglik != nullptr) {
        out.ess = mxCreateDoubleMatrix(periods, 1, mxREAL);
        out.mean = mxCreateDoubleMatrix(periods, vars, mxREAL);
        out.std_dev = mxCreateDoubleMatrix(periods, vars, mxREAL);
    }
    if (out.loglik != nullptr &&
        (!diagnostics || (out.ess != nullptr && out.mean != nullptr && out.std_dev != nullptr)))
        return true;
    destroy(out);
    return false;
}

// The struct of the second output, which takes over ess, mean and std_dev;
// nullptr (with f set, nothing taken) when the host returns null for it.
// Not noexcept, as create_outputs.
mxArray* make_info(Outputs& out, std::int32_t n_particles, Failure& f) {
    const char* fields[] = {"ess", "mean", "std", "n_particles"};
    mxArray* const info = mxCreateStructMatrix(1, 1, 4, fields);
    mxArray* const particles = mxCreateDoubleScalar(static_cast<double>(n_particles));
    if (info == nullptr || particles == nullptr) {
        if (info != nullptr) mxDestroyArray(info);
        if (particles != nullptr) mxDestroyArray(particles);
        set_failure(f, "pflik:outOfMemory", "could not create the diagnostics struct");
        return nullptr;
    }
    mxSetField(info, 0, "ess", out.ess);
    mxSetField(info, 0, "mean", out.mean);
    mxSetField(info, 0, "std", out.std_dev);
    mxSetField(info, 0, "n_particles", particles);
    out.ess = out.mean = out.std_dev = nullptr;
    return info;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    Failure failure;
    failure.failed = false;
    failure.identifier[0] = '\0';
    failure.message[0] = '\0';

    Validated in;
    const bool diagnostics = nlhs >= 2;
    if (nlhs > 2) {
        set_failure(failure, "pflik:nargout",
                    "pflik gives at most two outputs: [ll, info] = pflik(v)");
    }
    if (!failure.failed) validate(nrhs, prhs, in, failure);
    if (!failure.failed) parse_options(nrhs, prhs, in, failure);
    if (!failure.failed && in.stream && diagnostics) {
        set_failure(failure, "pflik:nargout",
                    "pflik(v, 'stream') gives one output, the stream: u = pflik(v, 'stream')");
    }
    if (!failure.failed && in.stream) check_stream_size(in.counts, failure);
    if (!failure.failed && !in.stream) check_result_size(in.counts, diagnostics, failure);
    if (!failure.failed && !in.stream) check_supplied_uniforms(in, failure);
    if (failure.failed) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);

    if (in.stream) {
        // A host may unwind from inside the allocation (Octave does), or
        // return null, which is refused before anything is written.
        mxArray* const stream =
            mxCreateDoubleMatrix(static_cast<mwSize>(pflik::stream_length(in.counts)), 1, mxREAL);
        if (stream == nullptr) {
            mexErrMsgIdAndTxt("pflik:outOfMemory", "could not create the stream of %lld values",
                              static_cast<long long>(pflik::stream_length(in.counts)));
        }
        run_stream(in, stream, failure);
        if (failure.failed) {
            mxDestroyArray(stream);
            mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
        }
        plhs[0] = stream;
        return;
    }

    Outputs out;
    if (!create_outputs(in.counts, diagnostics, out)) {
        mexErrMsgIdAndTxt("pflik:outOfMemory", "could not create the result arrays of %d periods",
                          static_cast<int>(in.counts.n_periods));
    }
    run_filter(in, out, failure);
    mxArray* const info =
        !failure.failed && diagnostics ? make_info(out, in.counts.n_particles, failure) : nullptr;
    if (failure.failed) {
        destroy(out);
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
    plhs[0] = out.loglik;
    if (diagnostics) plhs[1] = info;
}
