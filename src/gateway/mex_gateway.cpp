// The host entry point: ll = pflik(v), [ll, info] = pflik(v), with the
// options pflik(v, 'threads', n, 'uniforms', u, 'resample', 'hilbert'),
// and u = pflik(v, 'stream').
//
// Validates the packed vector (first input) and the options after it
// (request.hpp), then places the n_periods x 1 real double column of
// per-period log-likelihood contributions in plhs[0], also when no output
// was requested (so that `ans` is set). With a second output it also
// fills a struct of diagnostics: ess (n_periods x 1), mean and std
// (n_periods x n_vars), khat (n_periods x 1) and n_particles. With 'stream' it places instead
// the stream_length x 1 column of the uniforms a seeded call draws
// (pflik_stream.m calls this).
//
// Written against the plain C MEX API (mxGetPr, not the interleaved-complex
// accessors), so the same file builds with Octave's `mkoctfile --mex` and
// with MATLAB's `mex` on Linux and Windows.
//
// Each flow checks everything once, in a prepared call (or stream) of the
// library: counts, options, supplied uniforms and the memory of the
// library's storage and the results (with the host's copy of them, where
// it makes one). Then the result bytes are asked of the C allocator and
// given back, so that a host that could not allocate them is never asked
// (it would raise its own error from inside mxCreate*, without our
// identifier). Either refusal is pflik:outOfMemory, naming the bytes.
// Errors are raised only from mexFunction's frame (failure.hpp); the flows
// hold nothing with a destructor, so that a host that unwinds from inside
// its allocation by longjmp leaves nothing behind.
//
// Interrupts: the MEX API has no call that tells a module of a pending
// Ctrl-C (MATLAB's utIsInterruptPending is undocumented; Octave's
// OCTAVE_QUIT belongs to its C++ oct-file API and unwinds by exception),
// so the module does not poll: a call runs to its end, and the host
// handles the Ctrl-C after it returns.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <type_traits>

#include "failure.hpp"
#include "host_memory.hpp"
#include "mex.h"
#include "pflik/call.hpp"
#include "pflik/vocabulary.hpp"
#include "request.hpp"

namespace {

using namespace pflik_gateway;

static_assert(std::is_trivially_destructible_v<std::optional<pflik::PreparedCall>> &&
                  std::is_trivially_destructible_v<std::optional<pflik::PreparedStream>>,
              "a host may unwind through the flows by longjmp");

// The result arrays of one call; every pointer is null or owned here
// until placed in an output slot.
struct Outputs {
    mxArray* loglik = nullptr;
    mxArray* ess = nullptr;
    mxArray* mean = nullptr;
    mxArray* std_dev = nullptr;
    mxArray* khat = nullptr;
};

void destroy(Outputs& o) noexcept {
    for (mxArray** a : {&o.loglik, &o.ess, &o.mean, &o.std_dev, &o.khat}) {
        if (*a != nullptr) mxDestroyArray(*a);
        *a = nullptr;
    }
}

// Creates the result arrays: loglik, and with diagnostics ess, mean,
// std_dev and khat. False, with nothing left allocated, when the host returns null
// for one. A host may instead unwind from inside its allocation (Octave
// and MATLAB do); it releases the arrays of the call itself. probe_results
// asks for the same bytes first, so that this happens only when the memory
// is taken by another thread in between.
bool create_outputs(const pflik::Counts& k, bool diagnostics, Outputs& out) {
    const mwSize periods = static_cast<mwSize>(k.n_periods);
    const mwSize vars = static_cast<mwSize>(k.n_vars);
    out.loglik = mxCreateDoubleMatrix(periods, 1, mxREAL);
    if (diagnostics && out.loglik != nullptr) {
        out.ess = mxCreateDoubleMatrix(periods, 1, mxREAL);
        out.mean = mxCreateDoubleMatrix(periods, vars, mxREAL);
        out.std_dev = mxCreateDoubleMatrix(periods, vars, mxREAL);
        out.khat = mxCreateDoubleMatrix(periods, 1, mxREAL);
    }
    if (out.loglik != nullptr &&
        (!diagnostics || (out.ess != nullptr && out.mean != nullptr && out.std_dev != nullptr &&
                          out.khat != nullptr)))
        return true;
    destroy(out);
    return false;
}

// The struct of the second output, which takes over ess, mean, std_dev and khat;
// nullptr (with f set, nothing taken) when the host returns null for it.
mxArray* make_info(Outputs& out, std::int32_t n_particles, Failure& f) {
    const char* fields[] = {"ess", "mean", "std", "khat", "n_particles"};
    mxArray* const info = mxCreateStructMatrix(1, 1, 5, fields);
    mxArray* const particles = mxCreateDoubleScalar(static_cast<double>(n_particles));
    if (info == nullptr || particles == nullptr) {
        if (info != nullptr) mxDestroyArray(info);
        if (particles != nullptr) mxDestroyArray(particles);
        set_failure(f, pflik::id::kOutOfMemory, "could not create the diagnostics struct");
        return nullptr;
    }
    mxSetField(info, 0, "ess", out.ess);
    mxSetField(info, 0, "mean", out.mean);
    mxSetField(info, 0, "std", out.std_dev);
    mxSetField(info, 0, "khat", out.khat);
    mxSetField(info, 0, "n_particles", particles);
    out.ess = out.mean = out.std_dev = out.khat = nullptr;
    return info;
}

// The inputs and the outputs asked for, read and checked.
void read_request(int nlhs, int nrhs, const mxArray* const prhs[], Request& in, Failure& f) {
    if (nlhs > 2) {
        set_failure(f, pflik::id::kNargout,
                    "pflik gives at most two outputs: [ll, info] = pflik(v)");
        return;
    }
    read_vector(nrhs, prhs, in, f);
    if (!f.failed) read_options(nrhs, prhs, in, f);
    if (!f.failed && in.stream && nlhs >= 2) {
        set_failure(f, pflik::id::kNargout,
                    "pflik(v, 'stream') gives one output, the stream: u = pflik(v, 'stream')");
    }
}

// ll = pflik(v, ...) and [ll, info] = pflik(v, ...).
void filter_flow(const Request& in, bool diagnostics, mxArray* plhs[], Failure& f) {
    std::optional<pflik::PreparedCall> call;
    guarded(f, "checking the call", [&] {
        const std::int64_t results = pflik::result_bytes(in.counts, diagnostics);
        call.emplace(in.counts, in.model, in.options, diagnostics, host_copy_bytes(results));
    });
    name_host_copy(f, "results");
    if (!f.failed) probe_results(in.counts, diagnostics, f);
    if (f.failed) return;

    Outputs out;
    if (!create_outputs(in.counts, diagnostics, out)) {
        char text[96];
        std::snprintf(text, sizeof text, "could not create the result arrays of %d periods",
                      static_cast<int>(in.counts.n_periods));
        set_failure(f, pflik::id::kOutOfMemory, text);
        return;
    }
    guarded(f, "running the particle filter", [&] {
        pflik::Diagnostics d;
        if (out.ess != nullptr) {
            d.ess = mxGetPr(out.ess);
            d.mean = mxGetPr(out.mean);
            d.std_dev = mxGetPr(out.std_dev);
            d.khat = mxGetPr(out.khat);
        }
        call->run(mxGetPr(out.loglik), d);
    });
    mxArray* const info =
        !f.failed && diagnostics ? make_info(out, in.counts.n_particles, f) : nullptr;
    if (f.failed) return destroy(out);
    plhs[0] = out.loglik;
    if (diagnostics) plhs[1] = info;
}

// u = pflik(v, 'stream').
void stream_flow(const Request& in, mxArray* plhs[], Failure& f) {
    std::optional<pflik::PreparedStream> stream;
    guarded(f, "checking the stream", [&] {
        const std::int64_t length = pflik::stream_length(in.counts);
        const std::int64_t bytes =
            length < 0 || length > std::numeric_limits<std::int64_t>::max() / 8 ? -1 : length * 8;
        stream.emplace(in.counts, host_copy_bytes(bytes));
    });
    name_host_copy(f, "stream");
    if (!f.failed) probe_stream(stream->length(), f);
    if (f.failed) return;

    mxArray* const u = mxCreateDoubleMatrix(static_cast<mwSize>(stream->length()), 1, mxREAL);
    if (u == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text, "could not create the stream of %lld values",
                      static_cast<long long>(stream->length()));
        set_failure(f, pflik::id::kOutOfMemory, text);
        return;
    }
    guarded(f, "drawing the stream", [&] { stream->fill(mxGetPr(u)); });
    if (f.failed) return mxDestroyArray(u);
    plhs[0] = u;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    Failure failure;
    Request in;
    read_request(nlhs, nrhs, prhs, in, failure);
    if (!failure.failed && in.stream) stream_flow(in, plhs, failure);
    if (!failure.failed && !in.stream) filter_flow(in, nlhs >= 2, plhs, failure);
    if (failure.failed) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
}
