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
//
// Memory: before any result exists, pflik::check_memory refuses a call
// whose storage and results (with the host's copy of them, where it makes
// one) exceed what this process may use, the address-space limit
// included; then the result bytes are asked of the C allocator and given
// back, so that a host that could not allocate them is never asked (it
// would raise its own error from inside mxCreate*, without our
// identifier). Either refusal is pflik:outOfMemory, naming the bytes.
//
// Interrupts: the MEX API has no call that tells a module of a pending
// Ctrl-C (MATLAB's utIsInterruptPending is undocumented; Octave's
// OCTAVE_QUIT belongs to its C++ oct-file API and unwinds by exception),
// so the module does not poll: a call runs to its end, and the host
// handles the Ctrl-C after it returns.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Runs work(), turning what it throws into f: a pflik::Error with its own
// identifier and message, std::bad_alloc as pflik:outOfMemory "out of
// memory while <doing>", anything else as pflik:internal.
template <class Work>
void guarded(Failure& f, const char* doing, Work&& work) noexcept {
    char text[160];
    try {
        work();
    } catch (const pflik::Error& e) {
        set_failure(f, e.identifier(), e.what());
    } catch (const std::bad_alloc&) {
        std::snprintf(text, sizeof text, "out of memory while %s", doing);
        set_failure(f, "pflik:outOfMemory", text);
    } catch (const std::exception& e) {
        set_failure(f, "pflik:internal", e.what());
    } catch (...) {
        std::snprintf(text, sizeof text, "unexpected failure while %s", doing);
        set_failure(f, "pflik:internal", text);
    }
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

// Writes the dimensions of an array, "d1 x d2 x ...", all of them (an
// N-d array's, not the two that mxGetM and mxGetN fold it into).
void shape_text(const mxArray* a, char* text, std::size_t size) noexcept {
    const std::size_t nd = static_cast<std::size_t>(mxGetNumberOfDimensions(a));
    const mwSize* const dims = mxGetDimensions(a);
    if (size > 0) text[0] = '\0';
    for (std::size_t d = 0; d < nd && dims != nullptr; ++d) {
        const std::size_t used = std::strlen(text);
        std::snprintf(text + used, size - used, d == 0 ? "%llu" : " x %llu",
                      static_cast<unsigned long long>(dims[d]));
    }
}

// Describes an array for a message with every dimension, its class and
// whether it is complex or sparse: "a 3 x 4 double matrix", "a complex
// 1 x 1 double array", "a sparse 1 x 1 double array", "a 1 x 1 x 55
// double array", "a 2 x 3 x 4 int32 array".
void describe(const mxArray* a, char* text, std::size_t size) noexcept {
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

// Explains, for an input other than a column (more than one column, no
// column, or more than two dimensions), that a column vector is expected
// and what was given instead, with all its dimensions.
void explain_shape(Failure& f, const mxArray* v) noexcept {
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
        char what[200], text[300];
        describe(v, what, sizeof what);
        std::snprintf(text, sizeof text,
                      "the input must be a real, full double column vector; got %s", what);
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
            if (columns != 1 || mxGetNumberOfDimensions(v) != 2) explain_shape(f, v);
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
    describe(value, what, sizeof what);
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
    const bool is_text = value != nullptr && mxIsChar(value) &&
                         mxGetNumberOfDimensions(value) == 2 && mxGetM(value) == 1 &&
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
    else if (value != nullptr) describe(value, what, sizeof what);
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
        const bool is_name = key != nullptr && mxIsChar(key) &&
                             mxGetNumberOfDimensions(key) == 2 && mxGetM(key) == 1 &&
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

// How many copies of every result the host holds at once. Octave built
// without std::pmr (its octave-config.h then leaves
// OCTAVE_HAVE_STD_PMR_POLYMORPHIC_ALLOCATOR undefined, as Debian's Octave
// 7 does) copies each output array into an array of its own as the module
// returns, while the module's arrays still exist: twice the bytes. Octave
// with std::pmr, and MATLAB, take the module's arrays over: once.
#if defined(HAVE_OCTAVE) && !defined(OCTAVE_HAVE_STD_PMR_POLYMORPHIC_ALLOCATOR)
constexpr int kHostCopies = 2;
#else
constexpr int kHostCopies = 1;
#endif

// The options of the filter call, as run_filter passes them.
pflik::FilterOptions filter_options(const Validated& in) noexcept {
    pflik::FilterOptions options;
    options.threads = in.threads;
    options.resample = in.resample;
    options.uniforms = in.uniforms;
    options.uniforms_length = in.uniforms_length;
    return options;
}

// Refuses, before anything is allocated, a call whose storage and results
// (pflik::check_memory), with the host's copy of the results where it
// makes one (kHostCopies), exceed the memory this process may use
// (pflik::usable_memory_bytes: the physical memory or the address-space
// limit, whichever is smaller).
void check_call_memory(const Validated& in, bool diagnostics, Failure& f) noexcept {
    try {
        const std::int64_t results = pflik::result_bytes(in.counts, diagnostics);
        const std::int64_t copy =
            kHostCopies == 1 ? 0 : (results < 0 ? -1 : results * (kHostCopies - 1));
        pflik::check_memory(in.counts, filter_options(in), diagnostics, copy);
    } catch (const pflik::Error& e) {
        set_failure(f, e.identifier(), e.what());
        if (kHostCopies > 1 && std::strcmp(e.identifier(), "pflik:outOfMemory") == 0)
            append_message(f, " (the bytes more: the host's copy of the results, made as the "
                              "call returns)");
    } catch (const std::bad_alloc&) {
        set_failure(f, "pflik:outOfMemory", "out of memory while checking the call's memory");
    } catch (const std::exception& e) {
        set_failure(f, "pflik:internal", e.what());
    } catch (...) {
        set_failure(f, "pflik:internal", "unexpected failure while checking the call's memory");
    }
}

// Refuses the stream of u = pflik(v, 'stream') (stream_length(k) doubles,
// held kHostCopies times) when its length does not fit in 64 bits or its
// bytes exceed the memory this process may use (usable_memory_bytes),
// before asking the host for it.
void check_stream_size(const pflik::Counts& k, Failure& f) noexcept {
    const std::int64_t n = pflik::stream_length(k);
    const std::uint64_t memory = pflik::usable_memory_bytes();
    const std::uint64_t per_value = sizeof(double) * kHostCopies;
    if (n >= 0 && (memory == 0 || static_cast<std::uint64_t>(n) <= memory / per_value)) return;
    char text[400];
    const long long ns = k.n_states, np = k.n_particles, nt = k.n_periods;
    if (n < 0) {
        std::snprintf(text, sizeof text,
                      "the stream of n_states = %lld, n_particles = %lld and n_periods = %lld "
                      "holds more than 2^63 values",
                      ns, np, nt);
    } else {
        // n < 2^63 and memory / per_value < n, so n * per_value is below 2^64.
        const unsigned long long bytes = static_cast<unsigned long long>(n) * per_value;
        std::snprintf(text, sizeof text,
                      "the stream of n_states = %lld, n_particles = %lld and n_periods = %lld, "
                      "%lld doubles, needs %llu bytes%s, more than the %llu bytes of memory "
                      "this process may use",
                      ns, np, nt, static_cast<long long>(n), bytes,
                      kHostCopies > 1 ? " (with the host's copy, made as the call returns)" : "",
                      static_cast<unsigned long long>(memory));
    }
    set_failure(f, "pflik:outOfMemory", text);
}

// Asks the C allocator for blocks of these sizes, all held at once, and
// releases them again: true when every one was had. The host allocates a
// result array with the C allocator (Octave's mxCreateDoubleMatrix calls
// calloc) and, when that fails, raises its own error from inside
// mxCreate* without returning; asking first for the same bytes turns a
// refusal into pflik:outOfMemory. The pointers pass through volatile
// storage so that the compiler cannot drop the allocations as unused.
bool host_can_allocate(const std::uint64_t* sizes, int count) noexcept {
    constexpr int kMost = 16;
    void* volatile held[kMost] = {};
    bool ok = count <= kMost;
    for (int i = 0; ok && i < count; ++i) {
        if (sizes[i] == 0) continue;
        held[i] = sizes[i] > std::numeric_limits<std::size_t>::max()
                      ? nullptr
                      : std::malloc(static_cast<std::size_t>(sizes[i]));
        ok = held[i] != nullptr;
    }
    for (int i = 0; i < kMost; ++i) std::free(held[i]);
    return ok;
}

// Slack asked for beside the result arrays: the host's own bookkeeping of
// a call (array headers, the struct of the second output, its names).
constexpr std::uint64_t kHostSlackBytes = 1 << 20;

// Refuses (pflik:outOfMemory, naming the bytes) results the host could
// not allocate now, kHostCopies times over, before it is asked for them:
// loglik, and with diagnostics ess, mean and std_dev.
void probe_results(const pflik::Counts& k, bool diagnostics, Failure& f) noexcept {
    // Both counts are below 2^31 and check_memory accepted the bytes, so
    // nothing here overflows.
    const std::uint64_t column = static_cast<std::uint64_t>(k.n_periods) * sizeof(double);
    const std::uint64_t table = column * static_cast<std::uint64_t>(k.n_vars);
    std::uint64_t sizes[9];
    int count = 0;
    for (int c = 0; c < kHostCopies; ++c) {
        sizes[count++] = column;
        if (diagnostics) {
            sizes[count++] = column;
            sizes[count++] = table;
            sizes[count++] = table;
        }
    }
    sizes[count++] = kHostSlackBytes;
    if (host_can_allocate(sizes, count)) return;
    std::uint64_t total = 0;
    for (int i = 0; i < count - 1; ++i) total += sizes[i];
    char text[400];
    std::snprintf(text, sizeof text,
                  "the results of n_periods = %lld and n_vars = %lld%s need %llu bytes%s, which "
                  "the host cannot allocate now (this process may use %llu bytes of memory, "
                  "much of it already taken)",
                  static_cast<long long>(k.n_periods), static_cast<long long>(k.n_vars),
                  diagnostics ? " with diagnostics" : "", static_cast<unsigned long long>(total),
                  kHostCopies > 1 ? " (with the host's copy, made as the call returns)" : "",
                  static_cast<unsigned long long>(pflik::usable_memory_bytes()));
    set_failure(f, "pflik:outOfMemory", text);
}

// As probe_results, for the stream of u = pflik(v, 'stream').
void probe_stream(const pflik::Counts& k, Failure& f) noexcept {
    // check_stream_size accepted the length, so the bytes fit.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(pflik::stream_length(k)) * sizeof(double);
    std::uint64_t sizes[kHostCopies + 1];
    for (int c = 0; c < kHostCopies; ++c) sizes[c] = bytes;
    sizes[kHostCopies] = kHostSlackBytes;
    if (host_can_allocate(sizes, kHostCopies + 1)) return;
    char text[400];
    std::snprintf(text, sizeof text,
                  "the stream of %lld values needs %llu bytes%s, which the host cannot allocate "
                  "now (this process may use %llu bytes of memory, much of it already taken)",
                  static_cast<long long>(pflik::stream_length(k)),
                  static_cast<unsigned long long>(bytes * kHostCopies),
                  kHostCopies > 1 ? " (with the host's copy, made as the call returns)" : "",
                  static_cast<unsigned long long>(pflik::usable_memory_bytes()));
    set_failure(f, "pflik:outOfMemory", text);
}

// Refuses supplied uniforms of the wrong length or with a value outside
// (0, 1) (the library's check and message), before any result exists.
void check_supplied_uniforms(const Validated& in, Failure& f) noexcept {
    if (in.uniforms == nullptr) return;
    guarded(f, "checking the uniforms",
            [&] { pflik::check_uniforms(in.counts, in.uniforms, in.uniforms_length); });
}

// Writes the stream seeded from the vector into `stream`, a column of
// stream_length(in.counts) doubles.
void run_stream(const Validated& in, mxArray* stream, Failure& f) noexcept {
    guarded(f, "drawing the stream", [&] { pflik::fill_stream(in.counts, mxGetPr(stream)); });
}

// Runs the filter into the outputs (the diagnostics when o.ess is set).
void run_filter(const Validated& in, Outputs& o, Failure& f) noexcept {
    guarded(f, "running the particle filter", [&] {
        const pflik::FilterOptions options = filter_options(in);
        pflik::Diagnostics d;
        if (o.ess != nullptr) {
            d.ess = mxGetPr(o.ess);
            d.mean = mxGetPr(o.mean);
            d.std_dev = mxGetPr(o.std_dev);
        }
        pflik::particle_filter(in.counts, in.model, mxGetPr(o.loglik), options, d);
    });
}


// Creates the result arrays: loglik, and with diagnostics ess, mean and
// std_dev. False, with nothing left allocated, when the host returns null
// for one. Not noexcept: a host may instead unwind from inside its
// allocation (Octave and MATLAB do), which must reach mexFunction's
// caller; it releases the arrays of the call itself. probe_results asks
// for the same bytes first, so that this happens only when the memory is
// taken by another thread in between.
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
    if (!failure.failed && !in.stream) check_call_memory(in, diagnostics, failure);
    if (!failure.failed && !in.stream) check_supplied_uniforms(in, failure);
    if (!failure.failed && in.stream) probe_stream(in.counts, failure);
    if (!failure.failed && !in.stream) probe_results(in.counts, diagnostics, failure);
    if (failure.failed) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);

    if (in.stream) {
        // A host may unwind from inside the allocation (as create_outputs
        // says), or return null, which is refused before anything is
        // written.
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
