// Every output of a filter call, loglik and the three diagnostics, and
// their comparison bit for bit (NaN as NaN), for the tests that run the
// filter as a prepared call on a machine of their choosing.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "common/model_builder.hpp"
#include "common/same_result.hpp"
#include "pflik/call.hpp"
#include "pflik/filter.hpp"
#include "util/machine.hpp"

namespace pflik::test {

struct Outputs {
    std::vector<double> loglik, ess, mean, std_dev;
};

// One call with every diagnostic on `machine`, the outputs first filled
// with -7 so that an unwritten value shows.
inline Outputs run_with_diagnostics(const OwnedModel& m, const FilterOptions& options,
                                    const detail::Machine& machine) {
    const std::size_t T = static_cast<std::size_t>(m.counts.n_periods);
    const std::size_t cells = T * static_cast<std::size_t>(m.counts.n_vars);
    Outputs r{std::vector<double>(T, -7.0), std::vector<double>(T, -7.0),
              std::vector<double>(cells, -7.0), std::vector<double>(cells, -7.0)};
    Diagnostics d;
    d.ess = r.ess.data();
    d.mean = r.mean.data();
    d.std_dev = r.std_dev.data();
    PreparedCall(m.counts, m.view(), options, true, 0, machine).run(r.loglik.data(), d);
    return r;
}

// Every array of a and b holds the same results (NaN as NaN).
inline ::testing::AssertionResult same_outputs(const Outputs& a, const Outputs& b) {
    const std::pair<const char*, const std::vector<double> Outputs::*> arrays[] = {
        {"loglik", &Outputs::loglik}, {"ess", &Outputs::ess}, {"mean", &Outputs::mean},
        {"std_dev", &Outputs::std_dev}};
    for (const auto& [name, member] : arrays) {
        const std::vector<double>& x = a.*member;
        const std::vector<double>& y = b.*member;
        if (x.size() != y.size()) return ::testing::AssertionFailure() << name << ": sizes differ";
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same_result(x[i], y[i]))
                return ::testing::AssertionFailure()
                       << name << "[" << i << "]: " << show(x[i]) << " vs " << show(y[i]);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pflik::test
