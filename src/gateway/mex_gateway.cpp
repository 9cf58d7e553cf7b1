// The host entry point: ll = pflik(v).
//
// Reads the first input only (further inputs and the number of requested
// outputs are ignored), validates it, and places the n_periods x 1 real
// double column of per-period log-likelihood contributions in plhs[0], also
// when no output was requested (so that `ans` is set).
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
#include "support/memory.hpp"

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

// Counts and views of a validated input. The views point into the host's
// input array, which stays alive and unchanged for the whole call.
struct Validated {
    pflik::Counts counts;
    pflik::Model model;
};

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

    // The result column is n_periods doubles; refuse one that could not
    // fit in this machine's memory before asking the host for it.
    const std::uint64_t memory = pflik::detail::physical_memory_bytes();
    const std::uint64_t periods = static_cast<std::uint64_t>(out.counts.n_periods);
    if (memory != 0 && periods > memory / sizeof(double)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the result of n_periods = %lld doubles needs more than this machine's "
                      "%llu bytes of memory",
                      static_cast<long long>(periods), static_cast<unsigned long long>(memory));
        set_failure(f, "pflik:outOfMemory", text);
    }
}

// Runs the filter, writing its n_periods values to loglik.
void run_filter(const Validated& in, double* loglik, Failure& f) noexcept {
    try {
        pflik::particle_filter(in.counts, in.model, loglik);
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

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    Failure failure;
    failure.failed = false;
    failure.identifier[0] = '\0';
    failure.message[0] = '\0';

    Validated in;
    validate(nrhs, prhs, in, failure);
    if (failure.failed) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);

    mxArray* const result =
        mxCreateDoubleMatrix(static_cast<mwSize>(in.counts.n_periods), 1, mxREAL);
    if (result == nullptr) {
        mexErrMsgIdAndTxt("pflik:outOfMemory", "could not create the %d x 1 result array",
                          static_cast<int>(in.counts.n_periods));
    }
    run_filter(in, mxGetPr(result), failure);
    if (failure.failed) {
        mxDestroyArray(result);
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
    plhs[0] = result;
}
