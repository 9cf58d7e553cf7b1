// The checks of the pruned packer's fields: each field held to its shape,
// its values to what they mean, with the messages of the front ends'
// packers (positions from the conventions' base).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pflik/pruned.hpp"

namespace pflik::pruned {

// A rows x cols column-major view; data may be null when it has no element.
struct Matrix {
    const double* data = nullptr;
    std::int64_t rows = 0;
    std::int64_t cols = 0;

    double operator()(std::int64_t i, std::int64_t j) const { return data[i + j * rows]; }
};

// The checked decision rule: n_y rows, n_s states, n_e shocks, n_obs observed
// variables; the indices 0-based.
struct Rule {
    Matrix g_x, g_u, g_xx, g_xu, g_uu;
    const double* g_ss = nullptr;
    const double* ybar = nullptr;
    std::vector<std::int64_t> state_idx, obs_idx;
    std::int64_t n_y = 0, n_s = 0, n_e = 0, n_obs = 0;
};

// x in the fewest of 15, 16 or 17 significant digits that read back as x
// exactly ("0.1", "2.0000000001"); NaN, Inf and -Inf as those words.
std::string number_text(double x);

// The dimensions as the messages give them: "3 x 2", "a 1-D array of
// length 3" or "a scalar".
std::string shape_text(const std::vector<std::int64_t>& dims);

// The checks of the packer's fields, in the front ends' order.
class FieldChecks {
public:
    explicit FieldChecks(const PrunedConventions& conventions) : base_(conventions.base) {}

    // The nine rule fields: n_y and n_s from g_x (n_y at least 1), n_e from
    // g_u, n_obs from obs_idx; NaN and infinities looked for once in the
    // eight arrays but obs_idx, one by one only where there is one.
    Rule rule(const PrunedFields& f) const;

    // a as a finite rows x cols matrix: a matrix of that shape, a 1-D array
    // or scalar where the shape has one row or one column, any empty array
    // where it has no element; with finite_known the values are not read.
    Matrix matrix(const PrunedField& a, const char* name, std::int64_t rows, std::int64_t cols,
                  const char* symbolic, bool finite_known) const;

    // a as a finite vector of the given length: a 1-D array, a 1 x n or
    // n x 1 matrix, a scalar for length 1, any empty array for length 0.
    const double* vector(const PrunedField& a, const char* name, std::int64_t length,
                         const char* count, bool finite_known) const;

    // The n values as 0-based indices, each a whole number from base to
    // n_y - 1 + base and none repeated; else badValue naming the first
    // that is not (NaN and infinities are not whole).
    std::vector<std::int64_t> indices(const double* values, std::int64_t n, const char* name,
                                      std::int64_t n_y) const;

    // The periods of a, n_periods x n_cols (a 1-D array for one column; a
    // 1-D or 0 x 0 empty array is no period), at most 2^31 - 1.
    std::int64_t periods(const PrunedField& a, const char* name, std::int64_t n_cols,
                         const char* count) const;

    // The one element of a, an integer from lowest to 2^31 - 1.
    double integer(const PrunedField& a, const char* name, std::int64_t lowest) const;

    // The standard deviations, each positive.
    void positive(const double* values, std::int64_t n, const char* name) const;

    // The base of the positions and the words that say it: "(1-based)".
    int base() const { return base_; }
    std::string based() const;

private:
    void finite(const double* data, std::int64_t n, std::int64_t rows, const char* name,
                bool vector) const;

    int base_;
};

}  // namespace pflik::pruned
