// The filter's entry points: the checks every call makes once, then the
// path and thread count that the options and the machine give.
#include "pflik/filter.hpp"

#include <string>

#include "api/run_filter.hpp"
#include "batched/batch_filter.hpp"
#include "batched/dispatch.hpp"
#include "pflik/error.hpp"
#include "plain/plain_filter.hpp"
#include "plain/workspace.hpp"
#include "steps/diagnostics.hpp"
#include "steps/preconditions.hpp"

namespace pflik {
namespace detail {

CallPlan plan_call(const Counts& counts, const FilterOptions& options, const Machine& machine) {
    CallPlan plan;
    const bool plain = options.path == FilterOptions::Path::plain;
    if (!plain) {
        plan.kernels = batch_kernels(options.path);
        if (plan.kernels == nullptr) {
            throw Error("pflik:unsupportedPath", std::string("the ") + path_name(options.path) +
                                                     " path is not available on this CPU or build");
        }
    }
    check_counts(counts);
    if (options.threads < 0) {
        throw Error("pflik:badOption",
                    "threads must be 0 (every usable core) or a positive count, got " +
                        std::to_string(options.threads));
    }
    if (plain) {
        plan.bytes = plain_storage_bytes(counts);
        return plan;
    }
    const int cores = machine.cores > 0 ? machine.cores : 1;
    const int wanted = options.threads == 0 || options.threads > cores ? cores : options.threads;
    plan.threads = batch_threads(counts, *plan.kernels, wanted);
    plan.bytes = batch_storage_bytes(counts, *plan.kernels, plan.threads);
    return plan;
}

void run_filter(const Counts& counts, const Model& model, double* loglik,
                const FilterOptions& options, const Diagnostics& diagnostics,
                const Machine& machine) {
    const CallPlan plan = plan_call(counts, options, machine);
    check_diagnostics(diagnostics);
    check_storage(plan.bytes, machine.memory_bytes, counts, plan.threads);
    if (plan.kernels == nullptr) {
        plain_filter(counts, model, loglik, diagnostics);
    } else {
        batch_filter(counts, model, loglik, *plan.kernels, plan.threads, diagnostics);
    }
}

}  // namespace detail

void particle_filter(const Counts& counts, const Model& model, double* loglik) {
    particle_filter(counts, model, loglik, FilterOptions());
}

void particle_filter(const Counts& counts, const Model& model, double* loglik,
                     const FilterOptions& options) {
    particle_filter(counts, model, loglik, options, Diagnostics());
}

void particle_filter(const Counts& counts, const Model& model, double* loglik,
                     const FilterOptions& options, const Diagnostics& diagnostics) {
    detail::run_filter(counts, model, loglik, options, diagnostics, detail::this_machine());
}

std::int64_t storage_bytes(const Counts& counts, const FilterOptions& options) {
    return detail::plan_call(counts, options, detail::this_machine()).bytes;
}

}  // namespace pflik
