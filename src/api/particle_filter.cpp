// The filter's entry points: the checks every call makes once, then the
// path and thread count that the options and the machine give.
#include "pflik/filter.hpp"

#include <string>

#include "api/run_filter.hpp"
#include "batched/batch_filter.hpp"
#include "batched/dispatch.hpp"
#include "pflik/error.hpp"
#include "pflik/random.hpp"
#include "plain/plain_filter.hpp"
#include "plain/workspace.hpp"
#include "steps/diagnostics.hpp"
#include "steps/preconditions.hpp"
#include "util/checked_size.hpp"

namespace pflik {
namespace detail {

Choices choices_of(const FilterOptions& options) {
    Choices c;
    c.uniforms = options.uniforms;
    c.hilbert = options.resample == FilterOptions::Resample::hilbert;
    c.stop = options.stop;
    return c;
}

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
    if (options.resample != FilterOptions::Resample::index &&
        options.resample != FilterOptions::Resample::hilbert) {
        throw Error("pflik:badOption", "resample must be index or hilbert, got the value " +
                                           std::to_string(static_cast<int>(options.resample)));
    }
    const Choices choices = choices_of(options);
    if (plain) {
        plan.bytes = plain_storage_bytes(counts, choices);
        return plan;
    }
    // One thread asked for needs no count of the cores.
    const int cores = options.threads == 1 ? 1 : cores_of(machine);
    plan.threads = batch_threads(counts, *plan.kernels, options.threads, cores);
    plan.bytes = batch_storage_bytes(counts, *plan.kernels, plan.threads, choices);
    return plan;
}

void run_filter(const Counts& counts, const Model& model, double* loglik,
                const FilterOptions& options, const Diagnostics& diagnostics,
                const Machine& machine) {
    const CallPlan plan = plan_call(counts, options, machine);
    check_diagnostics(diagnostics);
    if (options.uniforms != nullptr)
        detail::check_uniforms(counts, options.uniforms, options.uniforms_length);
    check_storage(plan.bytes, memory_for(machine, plan.bytes), counts, plan.threads);
    const Choices choices = choices_of(options);
    if (plan.kernels == nullptr) {
        plain_filter(counts, model, loglik, diagnostics, choices);
    } else {
        batch_filter(counts, model, loglik, *plan.kernels, plan.threads, diagnostics, choices);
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

std::int64_t result_bytes(const Counts& counts, bool diagnostics) {
    using detail::checked_add;
    using detail::checked_mul;
    const std::int64_t periods = counts.n_periods;
    std::int64_t doubles = periods;
    if (diagnostics) {
        const std::int64_t table = checked_mul(periods, counts.n_vars);
        doubles = checked_add(checked_add(doubles, periods), checked_add(table, table));
    }
    return checked_mul(doubles, static_cast<std::int64_t>(sizeof(double)));
}

void check_memory(const Counts& counts, const FilterOptions& options, bool diagnostics,
                  std::int64_t extra_bytes) {
    const std::int64_t storage = storage_bytes(counts, options);
    const std::int64_t results = result_bytes(counts, diagnostics);
    const std::int64_t total =
        detail::checked_add(detail::checked_add(storage, results), extra_bytes);
    const std::uint64_t memory = detail::memory_for(detail::this_machine(), total);
    if (total >= 0 && (memory == 0 || static_cast<std::uint64_t>(total) <= memory)) return;
    const auto bytes = [](std::int64_t b) {
        return b < 0 ? std::string("more than 2^63") : std::to_string(b);
    };
    std::string text = "a call with n_particles = " + std::to_string(counts.n_particles) +
                       ", n_periods = " + std::to_string(counts.n_periods) +
                       ", n_vars = " + std::to_string(counts.n_vars) + " needs " + bytes(storage) +
                       " bytes of storage and " + bytes(results) + " bytes of results" +
                       (diagnostics ? " with diagnostics" : "");
    if (extra_bytes != 0) text += " and " + bytes(extra_bytes) + " bytes more";
    text += ", more than the " + std::to_string(memory) + " bytes of memory this process may use";
    throw Error("pflik:outOfMemory", text);
}

std::int64_t stream_length(const Counts& counts) { return detail::stream_length(counts); }

void check_uniforms(const Counts& counts, const double* values, std::int64_t length) {
    detail::check_uniforms(counts, values, length);
}

void fill_stream(const Counts& counts, double* out) {
    detail::check_counts(counts);
    const std::int64_t n = detail::stream_length(counts);
    if (n < 0) {
        throw Error("pflik:outOfMemory",
                    "the stream of n_states = " + std::to_string(counts.n_states) +
                        ", n_particles = " + std::to_string(counts.n_particles) +
                        ", n_periods = " + std::to_string(counts.n_periods) +
                        " holds more than 2^63 values");
    }
    UniformSource source(counts.seed);
    for (std::int64_t i = 0; i < n; ++i) out[i] = source.draw_uniform();
}

}  // namespace pflik
