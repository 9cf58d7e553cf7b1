// The library's one-shot entry points, each a prepared call run at once,
// and the sizes a front end asks before it prepares one.
#include "pflik/filter.hpp"

#include "pflik/call.hpp"
#include "steps/diagnostics.hpp"
#include "steps/preconditions.hpp"
#include "util/checked_size.hpp"
#include "util/machine.hpp"

namespace pflik {

void particle_filter(const Counts& counts, const Model& model, double* loglik) {
    particle_filter(counts, model, loglik, FilterOptions());
}

void particle_filter(const Counts& counts, const Model& model, double* loglik,
                     const FilterOptions& options) {
    PreparedCall(counts, model, options).run(loglik);
}

void particle_filter(const Counts& counts, const Model& model, double* loglik,
                     const FilterOptions& options, const Diagnostics& diagnostics) {
    PreparedCall(counts, model, options, detail::wanted(diagnostics)).run(loglik, diagnostics);
}

std::int64_t storage_bytes(const Counts& counts, const FilterOptions& options) {
    // The bytes, not the memory, are asked: no uniforms are read and no
    // bound applies.
    FilterOptions sizing = options;
    sizing.uniforms = nullptr;
    detail::Machine unbounded;
    unbounded.cores = options.threads == 1 ? 1 : usable_cores();
    return PreparedCall(counts, Model(), sizing, false, 0, unbounded).storage_bytes();
}

std::int64_t result_bytes(const Counts& counts, bool diagnostics) {
    using detail::checked_add;
    using detail::checked_mul;
    const std::int64_t periods = counts.n_periods;
    std::int64_t doubles = periods;
    if (diagnostics) {
        const std::int64_t table = checked_mul(periods, counts.n_vars);
        doubles = checked_add(checked_add(doubles, checked_mul(periods, 2)),
                              checked_add(table, table));
    }
    return checked_mul(doubles, static_cast<std::int64_t>(sizeof(double)));
}

void check_memory(const Counts& counts, const FilterOptions& options, bool diagnostics,
                  std::int64_t extra_bytes) {
    FilterOptions sizing = options;
    sizing.uniforms = nullptr;
    PreparedCall(counts, Model(), sizing, diagnostics, extra_bytes);
}

void FilterOptions::supply_uniforms(const double* values, std::int64_t length) {
    // What an empty array's uniforms point at: never read, as a length of
    // 0 reads nothing.
    static const double kNone[1] = {0.5};
    uniforms = values != nullptr ? values : kNone;
    uniforms_length = length;
}

void check_counts(const Counts& counts) { detail::check_counts(counts); }

std::int64_t stream_length(const Counts& counts) { return detail::stream_length(counts); }

void check_uniforms(const Counts& counts, const double* values, std::int64_t length) {
    detail::check_uniforms(counts, values, length);
}

// The caller holds the stream already: no memory bound applies.
void fill_stream(const Counts& counts, double* out) {
    StreamReader reader(counts);
    reader.next(out, reader.length());
}

}  // namespace pflik
