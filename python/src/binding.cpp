// pflik._core: the library's unpacking and filter behind NumPy arrays, and
// the library's tables (paths, block shapes, cores, version) for the
// Python layer.
//
// The Python layer (pflik/_convert.py) turns whatever the caller passes into
// contiguous 1-D float64 arrays (the packed vectors and the uniforms) and
// checks the thread count (an integer from 0 to 1024); this file checks the
// path and resampling names, validates the vectors with pflik::unpack, runs
// the filter with the GIL released (the library checks the uniforms'
// length and values) and converts every C++ exception into a Python one:
//   pflik::Error   -> pflik.Error(message, identifier[, index])
//   std::bad_alloc -> MemoryError (pybind11's own translation)
// Before it allocates a call's results it checks them with the call's
// storage against the memory (pflik::check_memory), and a result array
// NumPy cannot allocate anyway is pflik.Error("pflik:outOfMemory") too.
// On the main thread the filter runs on a thread of its own while the
// caller watches for signals (run_released): Ctrl-C stops the call within
// a period's work and raises KeyboardInterrupt.
// Nothing in the library keeps state between calls, so any number of Python
// threads may be inside these functions at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "pflik/error.hpp"
#include "pflik/filter.hpp"
#include "pflik/layout.hpp"
#include "pflik/version.hpp"

namespace py = pybind11;

namespace {

using Path = pflik::FilterOptions::Path;
using Resample = pflik::FilterOptions::Resample;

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

// pflik.Error, looked up once at import. The reference is never released:
// the class must outlive every call, and it lives as long as the package.
PyObject* g_error_class = nullptr;

void set_python_error(const pflik::Error& e, py::object index) {
    py::object cls = py::reinterpret_borrow<py::object>(g_error_class);
    py::object instance = cls(py::str(e.what()), py::str(e.identifier()), index);
    PyErr_SetObject(g_error_class, instance.ptr());
}

// "auto", the short name the package and the CLI give the automatic path.
constexpr const char* kAutoName = "auto";

// The names the path option takes, in the order of pflik::kPaths: the
// library's (pflik::path_name), with "auto" for the automatic path.
py::tuple path_names() {
    py::tuple names(std::size(pflik::kPaths));
    for (std::size_t i = 0; i < std::size(pflik::kPaths); ++i) {
        const Path p = pflik::kPaths[i];
        names[i] = py::str(p == Path::automatic ? kAutoName : pflik::path_name(p));
    }
    return names;
}

// The path a name stands for: "auto" or a name of pflik::parse_path.
// Anything else (a string it does not know, or no string) is a ValueError
// that lists the names of path_names().
Path parse_path(const py::handle& name) {
    Path p = Path::automatic;
    if (py::isinstance<py::str>(name)) {
        const std::string text = name.cast<std::string>();
        if (text == kAutoName || pflik::parse_path(text, &p)) return p;
    }
    std::string listed;
    for (const py::handle n : path_names()) {
        if (!listed.empty()) listed += ", ";
        listed += "'" + n.cast<std::string>() + "'";
    }
    throw py::value_error("path must be one of " + listed + ", got " +
                          py::repr(name).cast<std::string>());
}

// "index" and "hilbert", the names the resample option takes, in the
// order of FilterOptions::Resample.
py::tuple resample_names() {
    return py::make_tuple(pflik::resample_name(Resample::index),
                          pflik::resample_name(Resample::hilbert));
}

// The resampling order a name stands for (pflik::parse_resample, case
// sensitive as the path names are). Anything else is a ValueError that
// lists the names of resample_names().
Resample parse_resample(const py::handle& name) {
    Resample r = Resample::index;
    if (py::isinstance<py::str>(name) && pflik::parse_resample(name.cast<std::string>(), &r))
        return r;
    std::string listed;
    for (const py::handle n : resample_names()) {
        if (!listed.empty()) listed += ", ";
        listed += "'" + n.cast<std::string>() + "'";
    }
    throw py::value_error("resample must be one of " + listed + ", got " +
                          py::repr(name).cast<std::string>());
}

// The largest thread count, that of the Octave module's 'threads' and the
// CLI's --threads (pflik._convert.MAX_THREADS).
constexpr std::int64_t kMaxThreads = 1024;

// The options of one call: `threads` from 0 (the library chooses) to
// kMaxThreads, as the Python layer has checked it (a ValueError in its
// words otherwise), and the resampling order. An unavailable path is
// refused before any vector is looked at, with the library's identifier
// and wording.
pflik::FilterOptions make_options(std::int64_t threads, const py::handle& path,
                                  const py::handle& resample) {
    if (threads < 0 || threads > kMaxThreads) {
        throw py::value_error("threads must be an integer from 0 to " +
                              std::to_string(kMaxThreads) + " (0: the call chooses), got " +
                              std::to_string(threads));
    }
    pflik::FilterOptions options;
    options.path = parse_path(path);
    options.resample = parse_resample(resample);
    options.threads = static_cast<int>(threads);
    if (!pflik::path_available(options.path)) {
        throw pflik::Error("pflik:unsupportedPath", std::string("the ") +
                                                        pflik::path_name(options.path) +
                                                        " path is not available on this CPU or build");
    }
    return options;
}

// The library reads the blocks through double pointers: a buffer that is
// not aligned for double (a view at an odd offset into a bytes object) is
// copied first.
Vector aligned(const Vector& v) {
    if (v.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) return v;
    Vector copy(v.size());
    if (v.size() > 0) std::memcpy(copy.mutable_data(), v.data(), sizeof(double) * v.size());
    return copy;
}

// The vector unpacked, refused as well when its counts cannot be filtered
// (periods without particles), as every function of the package refuses it.
pflik::Unpacked unpack_vector(const Vector& v) {
    pflik::Unpacked in = pflik::unpack(v.data(), static_cast<std::int64_t>(v.size()));
    if (!in.ok) return in;
    try {
        pflik::check_counts(in.counts);
    } catch (const pflik::Error& e) {
        in.ok = false;
        in.identifier = e.identifier();
        in.message = e.what();
    }
    return in;
}

// The one value the options point at for an empty array of uniforms (whose
// data pointer NumPy may leave null, and a null pointer stands for the
// seeded stream): the library then checks the length 0 like any other.
const double kNoUniforms[1] = {0.5};

// Points the options at a vector of uniforms (kept alive by the caller for
// the whole call). Only 1-D vectors get here from the Python layer; any
// other shape is refused in the library's terms.
void supply_uniforms(const Vector& u, pflik::FilterOptions* options) {
    if (u.ndim() != 1) {
        throw pflik::Error("pflik:badUniforms",
                           "uniforms must be a 1-D array, got " + std::to_string(u.ndim()) +
                               " dimensions");
    }
    options->uniforms = u.size() > 0 ? u.data() : kNoUniforms;
    options->uniforms_length = static_cast<std::int64_t>(u.size());
}

// The aligned copy (or the array itself) of the uniforms of a call, empty
// for None, with the options pointing at it.
Uniforms use_uniforms(const Uniforms& given, pflik::FilterOptions* options) {
    if (!given) return std::nullopt;
    Uniforms u = aligned(*given);
    supply_uniforms(*u, options);
    return u;
}

// The bytes of a vector's elements.
std::int64_t bytes_of(const Vector& v) {
    return static_cast<std::int64_t>(v.size()) * static_cast<std::int64_t>(sizeof(double));
}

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
    throw pflik::Error("pflik:outOfMemory", "the " + std::to_string(bytes) + " bytes of " + what +
                                                " could not be allocated");
}

// "the results of n_periods = <T>[ with diagnostics]", for allocate_results.
std::string results_of(const pflik::Counts& k, bool diagnostics) {
    return "the results of n_periods = " + std::to_string(k.n_periods) +
           (diagnostics ? ", n_vars = " + std::to_string(k.n_vars) + " with diagnostics" : "");
}

// The ident (PyThread_get_thread_ident) of the interpreter's main thread,
// the only one on which Python runs signal handlers; set at import.
unsigned long g_main_thread = 0;

// How long the main thread waits for a running call before it looks for a
// signal again.
constexpr std::chrono::milliseconds kSignalWatch{20};

// A generous bound on the nanoseconds one call with these counts and
// options takes on one thread (the measured worst, on the plain path, is
// about 2 ns per particle, period and unit of model size below, and the
// Hilbert order adds up to 50 microseconds a period), doubled.
double call_nanoseconds(const pflik::Counts& k, const pflik::FilterOptions& options) {
    const double ns = k.n_states, nq = k.n_quad, no = k.n_obs, nv = k.n_vars;
    const double size = 64 + ns * (ns + 8) + nq * nv * (nv + 1) + no * (nv + 4) + 2 * nv;
    const double steps = static_cast<double>(k.n_particles) * (k.n_periods + 1.0);
    const double per_period = options.resample == Resample::hilbert ? 1e5 : 2e3;
    return 4.0 * steps * size + per_period * (k.n_periods + 1.0) + 5e4;
}

// Calls of at most this bound (call_nanoseconds, summed over the vectors of
// loglik_many), 0.1 seconds, run on the calling thread, unwatched: Ctrl-C
// takes effect when they return, soon enough, and each is spared the
// thread's start and the caller's wake-up (about 0.1 ms).
constexpr double kQuickCall = 1e8;

// Runs job(stop) with the GIL released; the job hands `stop` to the library
// (FilterOptions::stop) and must not touch Python. On the main thread the
// job runs on a thread of its own (unless the call is quick: `nanoseconds`,
// its bound, at most kQuickCall), in the caller's floating-point
// environment, while the caller waits for it kSignalWatch at a time and
// between waits takes the GIL to run the signal handlers
// (PyErr_CheckSignals). When a handler raises (KeyboardInterrupt on
// Ctrl-C) the caller sets the flag, joins the thread (the library stops
// before its next period, joining its own threads) and raises what the
// handler raised, whatever the job did. On other threads, where no
// handler runs, or when the system refuses a thread, the job runs on the
// calling thread with a null flag. A job's exception is rethrown.
template <class Job>
void run_released(double nanoseconds, const Job& job) {
    if (nanoseconds <= kQuickCall || PyThread_get_thread_ident() != g_main_thread) {
        py::gil_scoped_release release;
        job(nullptr);
        return;
    }
    struct Shared {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::exception_ptr failure;
        std::fenv_t environment;
    } shared;
    std::fegetenv(&shared.environment);
    std::thread worker;
    try {
        worker = std::thread([&shared, &job] {
            std::fesetenv(&shared.environment);
            try {
                job(&shared.stop);
            } catch (...) {
                shared.failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.done = true;
            shared.finished.notify_one();
        });
    } catch (const std::system_error&) {
        py::gil_scoped_release release;
        job(nullptr);
        return;
    }
    std::optional<py::error_already_set> raised;
    for (;;) {
        bool done = false;
        {
            py::gil_scoped_release release;
            std::unique_lock<std::mutex> lock(shared.mutex);
            done = shared.finished.wait_for(lock, kSignalWatch, [&] { return shared.done; });
        }
        if (done) break;
        if (PyErr_CheckSignals() != 0) {
            raised.emplace();  // takes the handler's exception
            shared.stop.store(true, std::memory_order_relaxed);
            break;
        }
    }
    {
        py::gil_scoped_release release;
        worker.join();
    }
    if (raised) throw std::move(*raised);
    if (shared.failure) std::rethrow_exception(shared.failure);
}

// loglik(v, threads, path, resample, uniforms) -> float64 array of
// n_periods.
py::array_t<double> loglik(const Vector& given, std::int64_t threads, const py::object& path,
                           const py::object& resample, const Uniforms& uniforms) {
    pflik::FilterOptions options = make_options(threads, path, resample);
    const Vector v = aligned(given);
    const pflik::Unpacked in = unpack_vector(v);
    if (!in.ok) throw pflik::Error(in.identifier, in.message);
    const Uniforms u = use_uniforms(uniforms, &options);
    pflik::check_memory(in.counts, options, false, bytes_of(v) + (u ? bytes_of(*u) : 0));
    py::array_t<double> out = allocate_results(
        pflik::result_bytes(in.counts, false), results_of(in.counts, false),
        [&] { return py::array_t<double>(static_cast<py::ssize_t>(in.counts.n_periods)); });
    double* result = out.mutable_data();
    // `v` and `u` hold a reference to the inputs (or to their aligned
    // copies) until the call returns; `out` is not visible to Python yet.
    run_released(call_nanoseconds(in.counts, options), [&](const std::atomic<bool>* stop) {
        pflik::FilterOptions o = options;
        o.stop = stop;
        pflik::particle_filter(in.counts, in.model, result, o);
    });
    return out;
}

// diagnose(v, threads, path, resample, uniforms) -> (loglik, ess, mean,
// std_dev, n_particles): loglik and ess of n_periods, mean and std_dev
// n_periods x n_vars (Fortran order, as the library fills them),
// n_particles as the header gives it.
py::tuple diagnose(const Vector& given, std::int64_t threads, const py::object& path,
                   const py::object& resample, const Uniforms& uniforms) {
    pflik::FilterOptions options = make_options(threads, path, resample);
    const Vector v = aligned(given);
    const pflik::Unpacked in = unpack_vector(v);
    if (!in.ok) throw pflik::Error(in.identifier, in.message);
    const Uniforms u = use_uniforms(uniforms, &options);
    pflik::check_memory(in.counts, options, true, bytes_of(v) + (u ? bytes_of(*u) : 0));
    const py::ssize_t T = in.counts.n_periods, nv = in.counts.n_vars;
    using Table = py::array_t<double, py::array::f_style>;
    auto results = allocate_results(pflik::result_bytes(in.counts, true), results_of(in.counts, true), [&] {
        return std::make_tuple(py::array_t<double>(T), py::array_t<double>(T), Table({T, nv}),
                               Table({T, nv}));
    });
    py::array_t<double>& ll = std::get<0>(results);
    py::array_t<double>& ess = std::get<1>(results);
    Table& mean = std::get<2>(results);
    Table& std_dev = std::get<3>(results);
    pflik::Diagnostics d;
    d.ess = ess.mutable_data();
    d.mean = mean.mutable_data();
    d.std_dev = std_dev.mutable_data();
    double* const result = ll.mutable_data();
    run_released(call_nanoseconds(in.counts, options), [&](const std::atomic<bool>* stop) {
        pflik::FilterOptions o = options;
        o.stop = stop;
        pflik::particle_filter(in.counts, in.model, result, o, d);
    });
    return py::make_tuple(ll, ess, mean, std_dev, in.counts.n_particles);
}

// stream(v) -> float64 array of stream_length(counts): the uniforms a
// seeded call on v draws, in stream order (pflik::fill_stream). A stream
// whose bytes exceed the memory this process may use
// (pflik::usable_memory_bytes) or 64 bits is refused as the filter refuses
// its storage ("pflik:outOfMemory"), and so is an array NumPy cannot
// allocate.
py::array_t<double> stream(const Vector& given) {
    const Vector v = aligned(given);
    const pflik::Unpacked in = unpack_vector(v);
    if (!in.ok) throw pflik::Error(in.identifier, in.message);
    const pflik::Counts& k = in.counts;
    const std::int64_t n = pflik::stream_length(k);
    const std::uint64_t memory = pflik::usable_memory_bytes();
    const std::int64_t most = std::numeric_limits<py::ssize_t>::max() / std::int64_t{8};
    if (n < 0 || n > most ||
        (memory != 0 && static_cast<std::uint64_t>(n) > memory / sizeof(double))) {
        const std::string values = n < 0 ? std::string("more than 2^63") : std::to_string(n);
        throw pflik::Error("pflik:outOfMemory",
                           "the stream of n_states = " + std::to_string(k.n_states) +
                               ", n_particles = " + std::to_string(k.n_particles) +
                               ", n_periods = " + std::to_string(k.n_periods) + " holds " +
                               values + " values of 8 bytes, more than the " +
                               std::to_string(memory) + " bytes of memory this process may use");
    }
    py::array_t<double> out = allocate_results(n * std::int64_t{8}, "the stream of " + std::to_string(n) + " values", [&] {
        return py::array_t<double>(static_cast<py::ssize_t>(n));
    });
    double* const values = out.mutable_data();
    {
        py::gil_scoped_release release;
        pflik::fill_stream(k, values);
    }
    return out;
}

// What an element of a list is, for a message: an array by its dtype and
// every dimension ("an array of dtype <U1 and shape (1, 1, 46)"), anything
// else by its type's name ("NoneType", "str").
std::string describe_element(const py::handle& x) {
    if (!py::isinstance<py::array>(x))
        return py::type::handle_of(x).attr("__name__").cast<std::string>();
    const py::array a = py::reinterpret_borrow<py::array>(x);
    std::string shape = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d)
        shape += (d == 0 ? "" : ", ") + std::to_string(a.shape(d));
    shape += a.ndim() == 1 ? ",)" : ")";
    return "an array of dtype " + py::str(a.dtype()).cast<std::string>() + " and shape " + shape;
}

// x converted to a float64 array when it is a NumPy array of integers or
// floats (the arrays that convert without loss of meaning); a null array
// for anything else.
Vector real_array(const py::handle& x) {
    if (py::isinstance<py::array>(x)) {
        const char kind = py::reinterpret_borrow<py::array>(x).dtype().kind();
        if (kind == 'i' || kind == 'u' || kind == 'f') return Vector::ensure(x);
    }
    return py::reinterpret_steal<Vector>(py::handle());
}

// The arrays of a list, each converted to a contiguous float64 vector. An
// element that is not a NumPy array of real numbers is a TypeError, one
// that is not one-dimensional a ValueError, each naming the element's
// position and what it is (describe_element).
std::vector<Vector> as_vectors(const py::list& vectors) {
    std::vector<Vector> arrays;
    arrays.reserve(vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const py::object x = vectors[i];
        const std::string what = "vectors[" + std::to_string(i) + "]";
        Vector a = real_array(x);
        if (!a) {
            throw py::type_error(what + " must be a 1-D array of real numbers, got " +
                                 describe_element(x));
        }
        if (a.ndim() != 1) {
            throw py::value_error(what + " must be a 1-D array (one packed vector), got " +
                                  describe_element(x));
        }
        arrays.push_back(aligned(a));
    }
    return arrays;
}

// Unpacks every vector in order, calling check(i, unpacked) after each
// vector the library accepts; the first rejection (of a vector, or one
// that check raises) raises.
template <class Check>
std::vector<pflik::Unpacked> unpack_all(const std::vector<Vector>& arrays, const Check& check) {
    std::vector<pflik::Unpacked> inputs;
    inputs.reserve(arrays.size());
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        inputs.push_back(unpack_vector(arrays[i]));
        if (!inputs.back().ok)
            throw VectorError(i, inputs.back().identifier, inputs.back().message);
        check(i, inputs.back());
    }
    return inputs;
}

std::vector<pflik::Unpacked> unpack_all(const std::vector<Vector>& arrays) {
    return unpack_all(arrays, [](std::size_t, const pflik::Unpacked&) {});
}

// The uniforms of a list, one per vector (the Python layer has matched the
// lengths and converted each), aligned.
std::vector<Vector> as_uniform_vectors(const py::list& uniforms, std::size_t n) {
    if (uniforms.size() != n) {
        throw pflik::Error("pflik:badUniforms",
                           "uniforms holds " + std::to_string(uniforms.size()) +
                               " vectors of uniforms for " + std::to_string(n) +
                               " packed vectors; it must hold one per vector");
    }
    std::vector<Vector> arrays;
    arrays.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const py::object x = uniforms[i];
        Vector a = real_array(x);
        if (!a) {
            throw pflik::Error("pflik:badUniforms", "uniforms[" + std::to_string(i) +
                                                        "] must be a 1-D array of real numbers, "
                                                        "got " + describe_element(x));
        }
        arrays.push_back(aligned(a));
    }
    return arrays;
}

// Runs task(0) ... task(n - 1) on `workers` threads (the calling thread and
// workers - 1 helpers), each index on exactly one thread, handed out in
// increasing order. When the system refuses a helper thread, the threads
// already running share its work.
template <class Task>
void run_on_threads(std::size_t n, std::int64_t workers, const Task& task) {
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) task(i);
    };
    const std::size_t helpers =
        static_cast<std::size_t>(std::max<std::int64_t>(
            0, std::min<std::int64_t>(workers, static_cast<std::int64_t>(n)) - 1));
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : pool) t.join();
}

// loglik_many(list of vectors, threads, path, resample, uniforms) -> list
// of float64 arrays, the vectors spread over `threads` threads (0:
// pflik::usable_cores()); uniforms None or a list with one vector of
// uniforms per vector.
py::list loglik_many(const py::list& vectors, std::int64_t threads, const py::object& path,
                     const py::object& resample, const py::object& uniforms) {
    pflik::FilterOptions options = make_options(threads, path, resample);
    options.threads = 1;  // one vector per thread; the pool is the parallelism
    const std::int64_t workers = threads == 0 ? pflik::usable_cores() : threads;
    const std::vector<Vector> arrays = as_vectors(vectors);
    const std::vector<Vector> supplied =
        uniforms.is_none() ? std::vector<Vector>()
                           : as_uniform_vectors(uniforms.cast<py::list>(), arrays.size());
    std::vector<pflik::FilterOptions> element_options(arrays.size(), options);
    for (std::size_t i = 0; i < supplied.size(); ++i)
        supply_uniforms(supplied[i], &element_options[i]);

    // Vector i, then its uniforms (the library's check), then its storage
    // and results against the memory with every input and the results of
    // the vectors before it (all held until the call returns), each in
    // input order, before any vector is filtered.
    std::int64_t held = 0;
    for (const Vector& a : arrays) held += bytes_of(a);
    for (const Vector& a : supplied) held += bytes_of(a);
    const std::vector<pflik::Unpacked> inputs =
        unpack_all(arrays, [&](std::size_t i, const pflik::Unpacked& in) {
            if (!supplied.empty()) {
                try {
                    pflik::check_uniforms(in.counts, element_options[i].uniforms,
                                          element_options[i].uniforms_length);
                } catch (const pflik::Error& e) {
                    throw VectorError(i, e.identifier(), e.what());
                }
            }
            try {
                pflik::check_memory(in.counts, element_options[i], false, held);
            } catch (const pflik::Error& e) {
                const std::string before =
                    i == 0   ? std::string("no results")
                    : i == 1 ? std::string("the results of vectors[0]")
                             : "the results of vectors[0] to vectors[" + std::to_string(i - 1) + "]";
                throw VectorError(i, e.identifier(),
                                  std::string(e.what()) + " (the bytes more: every input and " +
                                      before + ")");
            }
            held += pflik::result_bytes(in.counts, false);
        });
    const std::size_t n = inputs.size();

    std::vector<py::array_t<double>> outs;
    std::vector<double*> results(n, nullptr);
    outs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const pflik::Counts& k = inputs[i].counts;
        try {
            outs.push_back(allocate_results(pflik::result_bytes(k, false), results_of(k, false), [&] {
                return py::array_t<double>(static_cast<py::ssize_t>(k.n_periods));
            }));
        } catch (const pflik::Error& e) {
            throw VectorError(i, e.identifier(), e.what());
        }
        results[i] = outs.back().mutable_data();
    }

    // `arrays` and `supplied` hold a reference to every input until the
    // call returns; the threads touch only C++ objects. After a stop the
    // vectors not yet started are skipped.
    std::vector<std::exception_ptr> failures(n);
    double nanoseconds = 0;
    for (const pflik::Unpacked& in : inputs) nanoseconds += call_nanoseconds(in.counts, options);
    run_released(nanoseconds, [&](const std::atomic<bool>* stop) {
        run_on_threads(n, workers, [&](std::size_t i) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
            pflik::FilterOptions o = element_options[i];
            o.stop = stop;
            try {
                pflik::particle_filter(inputs[i].counts, inputs[i].model, results[i], o);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    });
    for (std::size_t i = 0; i < n; ++i) {
        if (!failures[i]) continue;
        try {
            std::rethrow_exception(failures[i]);
        } catch (const pflik::Error& e) {
            throw VectorError(i, e.identifier(), e.what());
        }
    }
    py::list out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::move(outs[i]);
    return out;
}

// validate(list of vectors): the first step of loglik_many alone.
void validate(const py::list& vectors) { unpack_all(as_vectors(vectors)); }

// unpack(v) -> (counts, offsets): the header counts as a dict and the
// position in v of each of the twelve blocks (0 for an empty block).
py::tuple unpack(const Vector& given) {
    const Vector v = aligned(given);
    const pflik::Unpacked in = unpack_vector(v);
    if (!in.ok) throw pflik::Error(in.identifier, in.message);
    py::dict counts;
    counts["seed"] = in.counts.seed;
    counts["n_particles"] = in.counts.n_particles;
    counts["n_states"] = in.counts.n_states;
    counts["n_quad"] = in.counts.n_quad;
    counts["n_vars"] = in.counts.n_vars;
    counts["n_obs"] = in.counts.n_obs;
    counts["n_periods"] = in.counts.n_periods;
    const double* blocks[pflik::kBlockCount];
    pflik::blocks_of(in.model, blocks);
    const pflik::BlockSizes sizes = pflik::block_sizes(in.counts);
    py::list offsets;
    for (int b = 0; b < pflik::kBlockCount; ++b) {
        const bool empty = sizes.size[b] == 0 || blocks[b] == nullptr;
        offsets.append(empty ? std::int64_t{0} : static_cast<std::int64_t>(blocks[b] - v.data()));
    }
    return py::make_tuple(counts, offsets);
}

// The names of the paths this build and CPU can run, automatic left out.
py::list available_paths() {
    py::list names;
    for (Path p : pflik::kPaths)
        if (p != Path::automatic && pflik::path_available(p)) names.append(pflik::path_name(p));
    return names;
}

// pflik::kBlockShapes: (name, rows, columns) of each block in packing order,
// the extents named by the counts that give them ("1", "n_states", ...,
// "n_vars * n_quad").
py::tuple block_shapes() {
    py::tuple shapes(pflik::kBlockCount);
    for (int b = 0; b < pflik::kBlockCount; ++b) {
        const pflik::BlockShape& s = pflik::kBlockShapes[b];
        shapes[b] = py::make_tuple(s.name, s.rows, s.columns);
    }
    return shapes;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled part of pflik; use the functions of the pflik package.";

    g_main_thread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::object error_class = py::module_::import("pflik._errors").attr("Error");
    g_error_class = error_class.release().ptr();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const VectorError& e) {
            set_python_error(e, py::int_(e.index()));
        } catch (const pflik::Error& e) {
            set_python_error(e, py::none());
        }
    });

    m.def("loglik", &loglik, py::arg("v"), py::arg("threads"), py::arg("path"),
          py::arg("resample"), py::arg("uniforms").none(true),
          "Per-period log-likelihood of one packed vector (see pflik.loglik).");
    m.def("diagnose", &diagnose, py::arg("v"), py::arg("threads"), py::arg("path"),
          py::arg("resample"), py::arg("uniforms").none(true),
          "(loglik, ess, mean, std) of one vector, the GIL released; see pflik.diagnose.");
    m.def("loglik_many", &loglik_many, py::arg("vectors"), py::arg("threads"), py::arg("path"),
          py::arg("resample"), py::arg("uniforms").none(true),
          "Per-period log-likelihoods of a list of packed vectors (see pflik.loglik_many).");
    m.def("stream", &stream, py::arg("v"),
          "The uniforms a seeded call on one packed vector draws (see pflik.stream).");
    m.def("resample_names", &resample_names,
          "The names the resample option takes, 'index' (the default) first.");
    m.def("validate", &validate, py::arg("vectors"),
          "Checks a list of packed vectors as loglik_many does, without filtering.");
    m.def("unpack", &unpack, py::arg("v"),
          "Counts and block offsets of one packed vector (see pflik.unpack).");
    m.def("available_paths", &available_paths,
          "Names of the filter paths this build and CPU can run.");
    m.def("resolve_path", [](const py::object& name) {
        return std::string(pflik::path_name(pflik::resolve_path(parse_path(name))));
    }, py::arg("path"), "The concrete path that a path name stands for on this CPU.");
    m.def("paths", &path_names,
          "The names the path option takes, every path in order, 'auto' first.");
    m.def("block_shapes", &block_shapes,
          "(name, rows, columns) of the twelve blocks in packing order.");
    m.def("usable_cores", &pflik::usable_cores,
          "The processors this process may run on, at least 1 (see pflik.usable_cores).");
    m.def("version", &pflik::version, "The library's version, major.minor.patch.");
}
