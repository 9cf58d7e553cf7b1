// The shared words of the front ends: option values and message pieces.
#include "pflik/vocabulary.hpp"

#include <string>

#include "pflik/filter.hpp"

namespace pflik {

bool valid_thread_count(double x) {
    return x >= 0.0 && x <= option::kMaxThreads && x == static_cast<double>(static_cast<int>(x));
}

std::string thread_count_rule() {
    return "a whole number from 0 to " + std::to_string(option::kMaxThreads) +
           " (0: the call chooses)";
}

std::string one_of(std::initializer_list<const char*> names, const char* quote) {
    std::string text;
    std::size_t i = 0;
    for (const char* name : names) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += std::string(quote) + name + quote;
        ++i;
    }
    return text;
}

std::string resample_names(const char* quote) {
    return one_of({resample_name(FilterOptions::Resample::index),
                   resample_name(FilterOptions::Resample::hilbert)},
                  quote);
}

std::string path_names(const char* quote) {
    using Path = FilterOptions::Path;
    return one_of({path_name(Path::automatic), path_name(Path::plain), path_name(Path::baseline),
                   path_name(Path::avx2), path_name(Path::avx512)},
                  quote);
}

std::string proposal_names(const char* quote) {
    return one_of({proposal_name(FilterOptions::Proposal::bootstrap),
                   proposal_name(FilterOptions::Proposal::guided)},
                  quote);
}

bool valid_iterations(double x) {
    return x >= 0.0 && x <= option::kMaxIterations &&
           x == static_cast<double>(static_cast<int>(x));
}

bool valid_defensive(double x) { return x >= 0.0 && x < 1.0; }

std::string iterations_rule() {
    return "a whole number from 0 to " + std::to_string(option::kMaxIterations);
}

std::string defensive_rule() { return "a number a with 0 <= a < 1"; }

std::string counts_text(const Counts& k) {
    return "n_particles = " + std::to_string(k.n_particles) +
           ", n_states = " + std::to_string(k.n_states) + ", n_quad = " +
           std::to_string(k.n_quad) + ", n_obs = " + std::to_string(k.n_obs) +
           ", n_periods = " + std::to_string(k.n_periods);
}

std::string bytes_text(std::int64_t bytes) {
    return (bytes < 0 ? std::string("more than 2^63") : std::to_string(bytes)) + " bytes";
}

std::string memory_text(std::uint64_t memory_bytes) {
    return "the " + std::to_string(memory_bytes) + " bytes of memory this process may use";
}

}  // namespace pflik
