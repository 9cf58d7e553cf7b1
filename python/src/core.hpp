// The pieces of pflik._core that its files share: the arrays it takes, the
// error of one element of a list, the options of a call, and the runner
// that filters with the GIL released.
//
//   binding.cpp  the module: its functions, names and limits, and the
//                translation of pflik::Error into pflik.Error
//   calls.cpp    loglik, diagnose and stream of one vector
//   many.cpp     loglik_many and validate of a list of vectors
//   release.cpp  the runner: the GIL released, signals watched
//   pruned.cpp   pack_pruned, the packer of a pruned second-order solution
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"
#include "pflik/vocabulary.hpp"

namespace pflik_python {

namespace py = pybind11;

// A contiguous 1-D float64 array. The caster converts (copies) only what is
// not one already; the Python layer has refused every other dtype and shape
// before it gets here.
using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The uniforms argument of one call: None (the stream seeded from the
// vector's seed) or a vector as above.
using Uniforms = std::optional<Vector>;

// A rejection of one element of a list of vectors: the message starts with
// "vectors[i]: " and pflik.Error gets the index as its `index` attribute.
class VectorError : public pflik::Error {
public:
    VectorError(std::size_t index, const std::string& identifier, const std::string& message)
        : pflik::Error(identifier, "vectors[" + std::to_string(index) + "]: " + message),
          index_(index) {}
    std::size_t index() const noexcept { return index_; }

private:
    std::size_t index_;
};

// The options of one call (binding.cpp): `threads` from 0 to
// pflik::option::kMaxThreads, `path` a name of _core.paths() and
// `resample` one of _core.resample_names(), each exactly as written; any
// other value is a ValueError that states the rule. `proposal` a name of
// _core.proposal_names() exactly as written, `iterations` from 0 to
// pflik::option::kMaxIterations, 0 <= `defensive` < 1 (NaN is not); any
// other value is pflik.Error("pflik:badOption") naming the option and the
// value. Whether the path runs here is the prepared call's check.
pflik::FilterOptions make_options(std::int64_t threads, const py::handle& path,
                                  const py::handle& resample, const py::handle& proposal,
                                  const py::int_& iterations, double defensive);

// v itself when its buffer is aligned for double, else an aligned copy
// (the library reads the blocks through double pointers; a view at an odd
// offset into a bytes object is not aligned).
Vector aligned(const Vector& v);

// The bytes of a vector's elements.
std::int64_t bytes_of(const Vector& v);

// pflik::unpack of v; a vector it refuses raises its pflik::Error. The
// counts are checked by the prepared call that takes them.
pflik::Unpacked read_vector(const Vector& v);

// read_vector, and its counts refused as a call refuses them
// (pflik::check_counts): for the functions that describe a vector without
// filtering it (unpack, validate).
pflik::Unpacked describe_vector(const Vector& v);

// Points the options at the uniforms u (alive for the whole call); a u
// that is not one-dimensional is pflik.Error("pflik:badUniforms").
void supply_uniforms(const Vector& u, pflik::FilterOptions* options);

// make() (the allocation of a call's result arrays), with an allocation
// that fails (NumPy's MemoryError, std::bad_alloc) turned into
// pflik::Error("pflik:outOfMemory"): "the <bytes> bytes of <what> could not
// be allocated".
template <class Make>
auto allocate_results(std::int64_t bytes, const std::string& what, const Make& make)
    -> decltype(make()) {
    try {
        return make();
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_MemoryError)) throw;
    } catch (const std::bad_alloc&) {
    }
    throw pflik::Error(pflik::id::kOutOfMemory,
                       "the " + pflik::bytes_text(bytes) + " of " + what + " could not be allocated");
}

// The calls (calls.cpp, many.cpp); see the module's definition. `proposal`,
// `iterations` and `defensive` as make_options takes them.
py::array_t<double> loglik(const Vector& given, std::int64_t threads, const py::object& path,
                           const py::object& resample, const Uniforms& uniforms,
                           const py::object& proposal, const py::int_& iterations,
                           double defensive);
py::tuple diagnose(const Vector& given, std::int64_t threads, const py::object& path,
                   const py::object& resample, const Uniforms& uniforms,
                   const py::object& proposal, const py::int_& iterations, double defensive);
py::array_t<double> stream(const Vector& given);
py::list loglik_many(const py::list& vectors, std::int64_t threads, const py::object& path,
                     const py::object& resample, const py::object& uniforms, std::size_t first,
                     const py::object& proposal, const py::int_& iterations, double defensive);
// pflik::pack_pruned of the 14 fields (float64 arrays, in the packer's
// order), positions 0-based; spectral_radius(A) gives max |eig(A)| (pruned.cpp).
py::array_t<double> pack_pruned(const py::list& fields, const py::object& spectral_radius);
void validate(const py::list& vectors, const py::object& resample, const py::object& uniforms,
              const py::object& proposal, const py::int_& iterations, double defensive);

// The runner (release.cpp). Notes the calling thread, at import, as the
// interpreter's main thread: the only one on which Python runs signal
// handlers.
void note_main_thread();

// A generous bound on the nanoseconds one call with these counts and
// options takes on one thread, for run_released.
double call_nanoseconds(const pflik::Counts& counts, const pflik::FilterOptions& options);

// A generous bound on the nanoseconds the seeded stream of `length` values
// takes to draw, for run_released.
double stream_nanoseconds(std::int64_t length);

// Runs job() with the GIL released; the job must not touch Python, and its
// calls are prepared with `stop` as FilterOptions::stop. On the main
// thread, unless the call is quick (`nanoseconds`, its bound, at most 0.1
// s), the job runs on a thread of its own in the caller's floating-point
// environment while the caller watches for signals: when a handler raises
// (KeyboardInterrupt on Ctrl-C), the caller sets *stop, waits for the job
// (the library stops before its next period) and raises what the handler
// raised. Elsewhere, or when the system refuses a thread, the job runs on
// the calling thread and *stop stays false. A job's exception is
// rethrown.
void run_released(double nanoseconds, std::atomic<bool>* stop, const std::function<void()>& job);

// Runs task(0) ... task(n - 1) on `workers` threads (the calling thread and
// workers - 1 helpers), each index on exactly one thread, handed out in
// increasing order. When the system refuses a helper thread, the threads
// already running share its work.
void run_on_threads(std::size_t n, std::int64_t workers,
                    const std::function<void(std::size_t)>& task);

}  // namespace pflik_python
