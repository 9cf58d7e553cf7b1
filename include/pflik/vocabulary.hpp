// The words every front end of pflik shares: error identifiers, option
// names and their values, limits, and the pieces of text that messages
// are built from.
//
// Case: the module (Octave and MATLAB) takes option names and the names of
// their values in any case, as MATLAB's name-value arguments do
// ('Threads', 'HILBERT'); the command-line runner and the Python package
// take them exactly as written here, as getopt and keyword arguments do.
// A repeated option keeps its last value in the module and the runner.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "pflik/model.hpp"

namespace pflik {

// The identifiers of pflik::Error and of the front ends' errors.
namespace id {
// The packed vector.
inline constexpr const char kShortInput[] = "pflik:shortInput";
inline constexpr const char kBadHeader[] = "pflik:badHeader";
inline constexpr const char kNegativeCount[] = "pflik:negativeCount";
inline constexpr const char kNoParticles[] = "pflik:noParticles";
inline constexpr const char kBadCounts[] = "pflik:badCounts";
// A call's options and its supplied uniforms.
inline constexpr const char kBadOption[] = "pflik:badOption";
inline constexpr const char kBadUniforms[] = "pflik:badUniforms";
inline constexpr const char kBadDiagnostics[] = "pflik:badDiagnostics";
inline constexpr const char kUnsupportedPath[] = "pflik:unsupportedPath";
// Running a call.
inline constexpr const char kOutOfMemory[] = "pflik:outOfMemory";
inline constexpr const char kInterrupted[] = "pflik:interrupted";
inline constexpr const char kInternal[] = "pflik:internal";
// The module's own: its inputs and outputs as host arrays.
inline constexpr const char kNargin[] = "pflik:nargin";
inline constexpr const char kNargout[] = "pflik:nargout";
inline constexpr const char kNotRealDouble[] = "pflik:notRealDouble";
// The command-line runner's own.
inline constexpr const char kCliUsage[] = "pflik:cli:usage";
inline constexpr const char kCliCannotRead[] = "pflik:cli:cannotRead";
inline constexpr const char kCliBadNumber[] = "pflik:cli:badNumber";
inline constexpr const char kCliCannotWrite[] = "pflik:cli:cannotWrite";
}  // namespace id

// The options of a call, by the name each front end gives them: the
// module's name-value pairs, the runner's --name and Python's keywords.
namespace option {
inline constexpr const char kThreads[] = "threads";
inline constexpr const char kResample[] = "resample";
inline constexpr const char kUniforms[] = "uniforms";
inline constexpr const char kPath[] = "path";
inline constexpr const char kStream[] = "stream";
inline constexpr const char kDiagnostics[] = "diagnostics";
inline constexpr const char kProposal[] = "proposal";
inline constexpr const char kIterations[] = "iterations";
inline constexpr const char kDefensive[] = "defensive";

// threads takes a whole number from 0 to kMaxThreads; 0 lets the call
// choose.
inline constexpr int kMaxThreads = 1024;

// proposal's values.
inline constexpr const char kBootstrap[] = "bootstrap";
inline constexpr const char kGuided[] = "guided";
// iterations takes a whole number from 0 to kMaxIterations; defensive a
// number a with 0 <= a < 1.
inline constexpr int kMaxIterations = 3;
}  // namespace option

// True when x is a thread count a front end accepts: a whole number from
// 0 to option::kMaxThreads (NaN and infinities are not).
bool valid_thread_count(double x);

// What threads takes, for messages: "a whole number from 0 to 1024 (0: the
// call chooses)".
std::string thread_count_rule();

// "a", "a or b", "a, b or c", ... of the names, each in `quote` (empty:
// none); for the values an option takes.
std::string one_of(std::initializer_list<const char*> names, const char* quote = "");

// The names of resample's and path's values, for one_of: "index or
// hilbert", "auto, plain, baseline, avx2 or avx512" (quoted when `quote`
// is given).
std::string resample_names(const char* quote = "");
std::string path_names(const char* quote = "");
std::string proposal_names(const char* quote = "");

// True when x is an iteration count a front end accepts: a whole number
// from 0 to option::kMaxIterations (NaN and infinities are not).
bool valid_iterations(double x);

// True when x is a defensive weight: 0 <= x < 1 (NaN is not).
bool valid_defensive(double x);

// What iterations and defensive take, for messages: "a whole number from 0
// to 3", "a number a with 0 <= a < 1".
std::string iterations_rule();
std::string defensive_rule();

// "n_particles = 5, n_states = 2, n_quad = 1, n_obs = 2, n_periods = 10",
// the counts named in the layout's order.
std::string counts_text(const Counts& counts);

// "1234 bytes", or "more than 2^63 bytes" for a negative count (a size
// that does not fit in 64 bits).
std::string bytes_text(std::int64_t bytes);

// "the 1234 bytes of memory this process may use", the bound a call is
// refused against (usable_memory_bytes).
std::string memory_text(std::uint64_t memory_bytes);

}  // namespace pflik
