// The public names of the filter's paths, resampling orders and proposals, and what this machine offers a
// call: the paths it runs, its cores and its memory.
#include <string>

#include "batched/dispatch.hpp"
#include "pflik/filter.hpp"
#include "pflik/vocabulary.hpp"
#include "util/cores.hpp"
#include "util/memory.hpp"

namespace pflik {

bool path_available(FilterOptions::Path path) {
    return path == FilterOptions::Path::automatic || path == FilterOptions::Path::plain ||
           detail::batch_kernels(path) != nullptr;
}

FilterOptions::Path resolve_path(FilterOptions::Path path) {
    return path == FilterOptions::Path::automatic ? detail::widest_batched_path() : path;
}

const char* path_name(FilterOptions::Path path) {
    switch (path) {
        case FilterOptions::Path::automatic: return "auto";
        case FilterOptions::Path::plain: return "plain";
        case FilterOptions::Path::baseline: return "baseline";
        case FilterOptions::Path::avx2: return "avx2";
        case FilterOptions::Path::avx512: return "avx512";
    }
    return "unknown";
}

bool parse_path(const std::string& name, FilterOptions::Path* path) {
    if (name == "automatic") {
        *path = FilterOptions::Path::automatic;
        return true;
    }
    for (const FilterOptions::Path p : kPaths) {
        if (name == path_name(p)) {
            *path = p;
            return true;
        }
    }
    return false;
}

const char* resample_name(FilterOptions::Resample resample) {
    switch (resample) {
        case FilterOptions::Resample::index: return "index";
        case FilterOptions::Resample::hilbert: return "hilbert";
    }
    return "unknown";
}

bool parse_resample(const std::string& name, FilterOptions::Resample* resample) {
    for (const FilterOptions::Resample r :
         {FilterOptions::Resample::index, FilterOptions::Resample::hilbert}) {
        if (name == resample_name(r)) {
            *resample = r;
            return true;
        }
    }
    return false;
}

const char* proposal_name(FilterOptions::Proposal proposal) {
    switch (proposal) {
        case FilterOptions::Proposal::bootstrap: return option::kBootstrap;
        case FilterOptions::Proposal::guided: return option::kGuided;
    }
    return "unknown";
}

bool parse_proposal(const std::string& name, FilterOptions::Proposal* proposal) {
    for (const FilterOptions::Proposal p :
         {FilterOptions::Proposal::bootstrap, FilterOptions::Proposal::guided}) {
        if (name == proposal_name(p)) {
            *proposal = p;
            return true;
        }
    }
    return false;
}

int usable_cores() { return detail::usable_cores(); }

std::uint64_t physical_memory_bytes() { return detail::physical_memory_bytes(); }

std::uint64_t usable_memory_bytes() { return detail::usable_memory_bytes(); }

}  // namespace pflik
