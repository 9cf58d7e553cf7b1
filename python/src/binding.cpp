// pflik._core: the library's unpacking and filter behind NumPy arrays, and
// the library's tables and words (paths, resample orders, the thread limit,
// block shapes, identifiers, cores, version) for the Python layer.
//
// The Python layer (pflik/_convert.py) turns whatever the caller passes into
// contiguous 1-D float64 arrays (the packed vectors and the uniforms) and
// checks the thread count against MAX_THREADS; this module checks the names
// of the path and the resampling order (exactly as written), reads the
// vectors with pflik::unpack and prepares each call once
// (pflik::PreparedCall: counts, options, uniforms, memory) before it
// allocates the results, runs the filter with the GIL released
// (release.cpp) and converts every C++ exception into a Python one:
//   pflik::Error   -> pflik.Error(message, identifier[, index])
//   std::bad_alloc -> MemoryError (pybind11's own translation)
// A result array NumPy cannot allocate is pflik.Error("pflik:outOfMemory")
// too. Nothing in the library keeps state between calls, so any number of
// Python threads may be inside these functions at once.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "core.hpp"
#include "pflik/layout.hpp"
#include "pflik/version.hpp"
#include "pflik/vocabulary.hpp"

namespace pflik_python {
namespace {

using Path = pflik::FilterOptions::Path;
using Resample = pflik::FilterOptions::Resample;
using Proposal = pflik::FilterOptions::Proposal;

// pflik.Error, looked up once at import. The reference is never released:
// the class must outlive every call, and it lives as long as the package.
PyObject* g_error_class = nullptr;

void set_python_error(const pflik::Error& e, py::object index) {
    py::object cls = py::reinterpret_borrow<py::object>(g_error_class);
    py::object instance = cls(py::str(e.what()), py::str(e.identifier()), index);
    PyErr_SetObject(g_error_class, instance.ptr());
}

// The names the path option takes, pflik::path_name of every path in the
// order of pflik::kPaths ("auto" first).
py::tuple path_names() {
    py::tuple names(std::size(pflik::kPaths));
    for (std::size_t i = 0; i < std::size(pflik::kPaths); ++i)
        names[i] = py::str(pflik::path_name(pflik::kPaths[i]));
    return names;
}

// "<option> must be one of <names>, got <repr(value)>", the ValueError of
// a name the option does not take.
py::value_error unknown_name(const char* option, const std::string& names,
                             const py::handle& value) {
    return py::value_error(std::string(option) + " must be one of " + names + ", got " +
                           py::repr(value).cast<std::string>());
}

// The path a name stands for (pflik::parse_path, case-sensitive). Anything
// else (a string it does not know, or no string) is a ValueError that lists
// the names of path_names().
Path parse_path(const py::handle& name) {
    Path p = Path::automatic;
    if (py::isinstance<py::str>(name) && pflik::parse_path(name.cast<std::string>(), &p)) return p;
    throw unknown_name(pflik::option::kPath, pflik::path_names("'"), name);
}

// "index" and "hilbert", the names the resample option takes, in the
// order of FilterOptions::Resample.
py::tuple resample_names() {
    return py::make_tuple(pflik::resample_name(Resample::index),
                          pflik::resample_name(Resample::hilbert));
}

// The resampling order a name stands for (pflik::parse_resample,
// case-sensitive as the path names are). Anything else is a ValueError that
// lists the names of resample_names().
Resample parse_resample(const py::handle& name) {
    Resample r = Resample::index;
    if (py::isinstance<py::str>(name) && pflik::parse_resample(name.cast<std::string>(), &r))
        return r;
    throw unknown_name(pflik::option::kResample, pflik::resample_names("'"), name);
}

// "bootstrap" and "guided", the names the proposal option takes, in the
// order of FilterOptions::Proposal.
py::tuple proposal_names() {
    return py::make_tuple(pflik::proposal_name(Proposal::bootstrap),
                          pflik::proposal_name(Proposal::guided));
}

// pflik::Error("pflik:badOption"): "<option> must be <rule>, got <value>".
pflik::Error bad_option(const char* option, const std::string& rule, const std::string& value) {
    return pflik::Error(pflik::id::kBadOption,
                        std::string(option) + " must be " + rule + ", got " + value);
}

// The proposal a name stands for (pflik::parse_proposal, case-sensitive).
// Anything else (a string it does not know, or no string) is refused with
// the names of proposal_names().
Proposal parse_proposal(const py::handle& name) {
    Proposal p = Proposal::bootstrap;
    if (py::isinstance<py::str>(name) && pflik::parse_proposal(name.cast<std::string>(), &p))
        return p;
    throw bad_option(pflik::option::kProposal, "one of " + pflik::proposal_names("'"),
                     py::repr(name).cast<std::string>());
}

// The iteration count of an int from 0 to kMaxIterations; others are
// refused, an int beyond 64 bits named by its size (Python prints no int
// of more than 4300 digits).
int parse_iterations(const py::int_& value) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0 && pflik::valid_iterations(static_cast<double>(n)))
        return static_cast<int>(n);
    const std::string text =
        overflow == 0 ? std::to_string(n)
                      : "an integer of " + py::str(value.attr("bit_length")()).cast<std::string>() +
                            " bits";
    throw bad_option(pflik::option::kIterations, pflik::iterations_rule(), text);
}

}  // namespace

// The Python layer has checked the thread count with the same bound and
// words (_convert.thread_count) and the types of iterations and defensive
// (_convert.proposal_numbers); this refuses what reaches the module past
// it, and the proposal's name and numbers outside their rules.
pflik::FilterOptions make_options(std::int64_t threads, const py::handle& path,
                                  const py::handle& resample, const py::handle& proposal,
                                  const py::int_& iterations, double defensive) {
    if (threads < 0 || threads > pflik::option::kMaxThreads) {
        throw py::value_error(std::string(pflik::option::kThreads) +
                              " must be an integer from 0 to " +
                              std::to_string(pflik::option::kMaxThreads) +
                              " (0: the call chooses), got " + std::to_string(threads));
    }
    pflik::FilterOptions options;
    options.path = parse_path(path);
    options.resample = parse_resample(resample);
    options.threads = static_cast<int>(threads);
    options.proposal = parse_proposal(proposal);
    options.iterations = parse_iterations(iterations);
    if (!pflik::valid_defensive(defensive)) {
        throw bad_option(pflik::option::kDefensive, pflik::defensive_rule(),
                         py::repr(py::float_(defensive)).cast<std::string>());
    }
    options.defensive = defensive;
    return options;
}

namespace {

// unpack(v) -> (counts, offsets): the header counts as a dict and the
// position in v of each of the twelve blocks (0 for an empty block).
py::tuple unpack(const Vector& given) {
    const Vector v = aligned(given);
    const pflik::Unpacked in = describe_vector(v);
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

// Turns the library's errors into pflik.Error, with the index of the
// element for a VectorError.
void translate_errors() {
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
}

// The filter's functions, each on whole packed vectors; the proposal's
// arguments come after the others, with FilterOptions' defaults (the
// bootstrap).
void define_calls(py::module_& m) {
    const pflik::FilterOptions defaults;
    const auto proposal = py::arg("proposal") = pflik::proposal_name(defaults.proposal);
    const auto iterations = py::arg("iterations") = py::int_(defaults.iterations);
    const auto defensive = py::arg("defensive") = defaults.defensive;
    m.def("loglik", &loglik, py::arg("v"), py::arg("threads"), py::arg("path"),
          py::arg("resample"), py::arg("uniforms").none(true), proposal, iterations, defensive,
          "Per-period log-likelihood of one packed vector (see pflik.loglik).");
    m.def("diagnose", &diagnose, py::arg("v"), py::arg("threads"), py::arg("path"),
          py::arg("resample"), py::arg("uniforms").none(true), proposal, iterations, defensive,
          "(loglik, ess, mean, std) of one vector, the GIL released; see pflik.diagnose.");
    m.def("loglik_many", &loglik_many, py::arg("vectors"), py::arg("threads"), py::arg("path"),
          py::arg("resample"), py::arg("uniforms").none(true), py::arg("first") = 0, proposal,
          iterations, defensive,
          "Per-period log-likelihoods of a list of packed vectors (see pflik.loglik_many); "
          "errors name vector i as vectors[first + i].");
    m.def("stream", &stream, py::arg("v"),
          "The uniforms a seeded call on one packed vector draws (see pflik.stream).");
    m.def("validate", &validate, py::arg("vectors"), py::arg("resample") = "index",
          py::arg("uniforms").none(true) = py::none(), proposal, iterations, defensive,
          "Checks a list of packed vectors (and the resample name, the proposal's options "
          "and their uniforms) as loglik_many does, without filtering.");
    m.def("pack_pruned", &pack_pruned, py::arg("fields"), py::arg("spectral_radius"),
          "The packed vector of a pruned second-order solution (see pflik.pack_pruned).");
    m.def("unpack", &unpack, py::arg("v"),
          "Counts and block offsets of one packed vector (see pflik.unpack).");
}

// The library's tables, names and limits.
void define_words(py::module_& m) {
    m.attr("MAX_THREADS") = pflik::option::kMaxThreads;
    m.attr("MAX_ITERATIONS") = pflik::option::kMaxIterations;
    m.attr("BAD_UNIFORMS") = pflik::id::kBadUniforms;
    m.def("resample_names", &resample_names,
          "The names the resample option takes, 'index' (the default) first.");
    m.def("proposal_names", &proposal_names,
          "The names the proposal option takes, 'bootstrap' (the default) first.");
    m.def("paths", &path_names,
          "The names the path option takes, every path in order, 'auto' first.");
    m.def("available_paths", &available_paths,
          "Names of the filter paths this build and CPU can run.");
    m.def("resolve_path", [](const py::object& name) {
        return std::string(pflik::path_name(pflik::resolve_path(parse_path(name))));
    }, py::arg("path"), "The concrete path that a path name stands for on this CPU.");
    m.def("block_shapes", &block_shapes,
          "(name, rows, columns) of the twelve blocks in packing order.");
    m.def("usable_cores", &pflik::usable_cores,
          "The processors this process may run on, at least 1 (see pflik.usable_cores).");
    m.def("version", &pflik::version, "The library's version, major.minor.patch.");
}

}  // namespace
}  // namespace pflik_python

PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled part of pflik; use the functions of the pflik package.";
    pflik_python::note_main_thread();
    pflik_python::translate_errors();
    pflik_python::define_calls(m);
    pflik_python::define_words(m);
}
