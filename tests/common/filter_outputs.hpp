// Every output of a filter call, loglik and the three diagnostics; the
// calls that fill them (through particle_filter, or as a prepared call on
// a machine of the test's choosing) and their comparison bit for bit (NaN
// as NaN).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/model_builder.hpp"
#include "common/same_result.hpp"
#include "pflik/call.hpp"
#include "pflik/filter.hpp"
#include "util/machine.hpp"

namespace pflik::test {

struct Outputs {
    std::vector<double> loglik, ess, mean, std_dev, khat;
};

// The options of a path and a thread count, every other at its default.
inline FilterOptions options_of(FilterOptions::Path path, int threads) {
    FilterOptions o;
    o.path = path;
    o.threads = threads;
    return o;
}

// The seeded stream of m's counts, as fill_stream writes it (what a call
// with those counts draws).
inline std::vector<double> stream_of(const OwnedModel& m) {
    std::vector<double> u(static_cast<std::size_t>(stream_length(m.counts)));
    fill_stream(m.counts, u.data());
    return u;
}

// Every output array sized for m's counts and filled with -7, so that a
// value the call does not write shows.
inline Outputs unwritten_outputs(const OwnedModel& m) {
    const std::size_t T = static_cast<std::size_t>(m.counts.n_periods);
    const std::size_t cells = T * static_cast<std::size_t>(m.counts.n_vars);
    return Outputs{std::vector<double>(T, -7.0), std::vector<double>(T, -7.0),
                   std::vector<double>(cells, -7.0), std::vector<double>(cells, -7.0),
                   std::vector<double>(T, -7.0)};
}

// One call through particle_filter writing into r (sized as by
// unwritten_outputs). `asked` names the diagnostics to ask for: 'e' ess,
// 'm' mean, 's' std_dev, 'k' khat; the arrays not asked for are left as they are.
inline void filter_into(Outputs& r, const OwnedModel& m, const FilterOptions& options,
                        const std::string& asked = "emsk") {
    Diagnostics d;
    if (asked.find('e') != std::string::npos) d.ess = r.ess.data();
    if (asked.find('m') != std::string::npos) d.mean = r.mean.data();
    if (asked.find('s') != std::string::npos) d.std_dev = r.std_dev.data();
    if (asked.find('k') != std::string::npos) d.khat = r.khat.data();
    particle_filter(m.counts, m.view(), r.loglik.data(), options, d);
}

// The same into fresh outputs: the arrays not asked for hold -7.
inline Outputs run_filter(const OwnedModel& m, const FilterOptions& options,
                          const std::string& asked = "emsk") {
    Outputs r = unwritten_outputs(m);
    filter_into(r, m, options, asked);
    return r;
}

// One call with every diagnostic on `machine`, the outputs first filled
// with -7 so that an unwritten value shows.
inline Outputs run_with_diagnostics(const OwnedModel& m, const FilterOptions& options,
                                    const detail::Machine& machine) {
    Outputs r = unwritten_outputs(m);
    Diagnostics d;
    d.ess = r.ess.data();
    d.mean = r.mean.data();
    d.std_dev = r.std_dev.data();
    d.khat = r.khat.data();
    PreparedCall(m.counts, m.view(), options, true, 0, machine).run(r.loglik.data(), d);
    return r;
}

// a and b have the same size and hold the same results element by
// element (NaN as NaN, -0 apart from +0); a failure names the first
// differing element as what[i] (counting from 0) with both values.
inline ::testing::AssertionResult same_values(const std::vector<double>& a,
                                              const std::vector<double>& b,
                                              const std::string& what = "value") {
    if (a.size() != b.size())
        return ::testing::AssertionFailure()
               << what << ": " << a.size() << " values vs " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_result(a[i], b[i]))
            return ::testing::AssertionFailure()
                   << what << "[" << i << "]: " << show(a[i]) << " vs " << show(b[i]);
    return ::testing::AssertionSuccess();
}

// Every array of a and b holds the same results (as same_values).
inline ::testing::AssertionResult same_outputs(const Outputs& a, const Outputs& b) {
    const std::pair<const char*, const std::vector<double> Outputs::*> arrays[] = {
        {"loglik", &Outputs::loglik}, {"ess", &Outputs::ess}, {"mean", &Outputs::mean},
        {"std_dev", &Outputs::std_dev}, {"khat", &Outputs::khat}};
    for (const auto& [name, member] : arrays) {
        ::testing::AssertionResult same = same_values(a.*member, b.*member, name);
        if (!same) return same;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pflik::test
