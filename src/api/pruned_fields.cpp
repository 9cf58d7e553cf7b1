/*
 * Holds the caller's arrays to their expected shapes and values before packing, and throws an
 * Error that names the field and, for a bad element, its position. FieldChecks::rule takes n_y,
 * n_s, n_e and n_obs from g_x, g_u and obs_idx, then measures the remaining rule fields against
 * those counts. Matrices and vectors come back as views of the caller's data, which must therefore
 * outlive the Rule; the index lists are copied as 0-based integers. Positions are 0-based inside,
 * and base_ enters where indices are read and messages are worded.
 */
#include "api/pruned_fields.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pflik/error.hpp"

namespace pflik::pruned {
namespace {

constexpr const char* kBadShape = "pflik:pack:badShape";
constexpr const char* kBadValue = "pflik:pack:badValue";
constexpr double kInt32Max = 2147483647.0;

// printf into a string (the messages are short; 512 bytes hold any of them
// but for the names, which are the packer's own).
std::string text(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The product of the dimensions. An empty list is a scalar and gives 1; a zero dimension gives 0,
// so 3 x 0 counts as empty.
std::int64_t elements(const std::vector<std::int64_t>& dims) {
    std::int64_t n = 1;
    for (std::int64_t d : dims) n *= d;
    return n;
}

bool has_one(const std::vector<std::int64_t>& dims) {
    return dims.size() == 2 && (dims[0] == 1 || dims[1] == 1);
}

// Trusts dims for the number of values to read, so a.data must hold that many; an empty field
// passes without a read.
bool all_finite(const PrunedField& a) {
    const std::int64_t n = elements(a.dims);
    for (std::int64_t k = 0; k < n; ++k)
        if (!std::isfinite(a.data[k])) return false;
    return true;
}

}  // namespace

std::string number_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    // Tries 15 digits, then 16, and keeps the first text that strtod reads back as x. 0.1 stops at
    // 15 digits, while 0.1 + 0.2 fails both and falls through to 0.30000000000000004, since 17
    // digits identify any double.
    for (int digits = 15; digits <= 16; ++digits) {
        std::string t = text("%.*g", digits, x);
        if (std::strtod(t.c_str(), nullptr) == x) return t;
    }
    return text("%.17g", x);
}

std::string shape_text(const std::vector<std::int64_t>& dims) {
    if (dims.empty()) return "a scalar";
    if (dims.size() == 1)
        return text("a 1-D array of length %lld", static_cast<long long>(dims[0]));
    std::string t;
    for (std::size_t i = 0; i < dims.size(); ++i) t += (i ? " x " : "") + std::to_string(dims[i]);
    return t;
}

std::string FieldChecks::based() const {
    return text("(%d-based)", base_);
}

void FieldChecks::finite(const double* data, std::int64_t n, std::int64_t rows, const char* name,
                         bool vector) const {
    // k runs in storage order, so the first bad element is the one reported. In a 3-row
    // column-major matrix with base 1, k = 4 is row 4 % 3 + 1 = 2, column 4 / 3 + 1 = 2. The
    // division is reached only when n > 0.
    std::int64_t k = 0;
    while (k < n && std::isfinite(data[k])) ++k;
    if (k == n) return;
    // Widened to long long so that k + b has the type the %lld conversions expect.
    const long long b = base_;
    const std::string where = vector ? text("element %lld", k + b)
                                     : text("row %lld, column %lld", k % rows + b, k / rows + b);
    throw Error(kBadValue, text("%s must be finite, got %s at %s ", name,
                                number_text(data[k]).c_str(), where.c_str()) +
                               based());
}

Matrix FieldChecks::matrix(const PrunedField& a, const char* name, std::int64_t rows,
                           std::int64_t cols, const char* symbolic, bool finite_known) const {
    const std::int64_t n = elements(a.dims);
    // Any empty array will do for an empty shape: with n_s = 0, a 0 x 0 g_xx passes as n_y x 0.
    // The view takes the requested shape, not the array's own.
    if (n == 0 && rows * cols == 0) return Matrix{nullptr, rows, cols};
    // One row or one column has the same storage order as a 1-D array, so length 6 fits 1 x 6 or 6
    // x 1 but not 2 x 3. A 2-D array must match exactly; a transposed vector is refused here,
    // unlike in vector().
    const bool flat = a.dims.size() < 2 && (rows == 1 || cols == 1) && n == rows * cols;
    const bool shaped = a.dims.size() == 2 && a.dims[0] == rows && a.dims[1] == cols;
    if (!flat && !shaped)
        throw Error(kBadShape,
                    text("%s must be %lld x %lld (%s), got %s", name, static_cast<long long>(rows),
                         static_cast<long long>(cols), symbolic, shape_text(a.dims).c_str()));
    if (!finite_known) finite(a.data, n, rows, name, false);
    return Matrix{a.data, rows, cols};
}

const double* FieldChecks::vector(const PrunedField& a, const char* name, std::int64_t length,
                                  const char* count, bool finite_known) const {
    const std::int64_t n = elements(a.dims);
    if (n == 0 && length == 0) return nullptr;
    // Orientation does not matter, because 1 x n and n x 1 store their elements in the same order.
    // A scalar has n = 1 and passes for length 1.
    if (!((a.dims.size() <= 1 || has_one(a.dims)) && n == length)) {
        const std::string counted =
            text("%lld element%s", static_cast<long long>(length), length == 1 ? "" : "s");
        throw Error(kBadShape, text("%s must be a vector of %s (%s), got %s", name, counted.c_str(),
                                    count, shape_text(a.dims).c_str()));
    }
    if (!finite_known) finite(a.data, n, n, name, true);
    return a.data;
}

std::vector<std::int64_t> FieldChecks::indices(const double* values, std::int64_t n,
                                               const char* name, std::int64_t n_y) const {
    const long long b = base_;
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        const double v = values[k];
        // The value is tested as a double before it is cast, since casting NaN or an out-of-range
        // value to an integer is undefined. With n_y = 5 and base 1 the accepted values are 1 to
        // 5, and 3 becomes index 2.
        if (!(std::isfinite(v) && v == std::trunc(v) && v >= b && v <= (n_y - 1) + b))
            throw Error(kBadValue, text("%s must hold integers from %lld to %lld (rows of g_x), "
                                        "got %s at element %lld ",
                                        name, b, static_cast<long long>(n_y - 1) + b,
                                        number_text(v).c_str(), k + b) +
                                       based());
        const std::int64_t index = static_cast<std::int64_t>(v) - b;
        // Compares with every earlier index, which costs time quadratic in n but lets the message
        // name both positions. The message quotes the caller's value, not the 0-based index.
        for (std::int64_t earlier = 0; earlier < k; ++earlier)
            if (out[static_cast<std::size_t>(earlier)] == index)
                throw Error(kBadValue, text("%s must not repeat an index, got %lld at elements "
                                            "%lld and %lld ",
                                            name, static_cast<long long>(v), earlier + b, k + b) +
                                           based());
        out.push_back(index);
    }
    return out;
}

std::int64_t FieldChecks::periods(const PrunedField& a, const char* name, std::int64_t n_cols,
                                  const char* count) const {
    const std::int64_t n = elements(a.dims);
    const std::size_t ndim = a.dims.size();
    std::int64_t rows = 0;
    // Matching columns settle the row count even without elements, so 5 x 0 with n_cols = 0 is 5
    // periods. Only dimensions are read here, never the values.
    if (ndim == 2 && a.dims[1] == n_cols) {
        rows = a.dims[0];
    } else if (n == 0 && (ndim == 1 || (ndim == 2 && a.dims[0] == 0 && a.dims[1] == 0))) {
        rows = 0;
    } else if (ndim <= 1 && n_cols == 1) {
        // With one observed variable a 1-D array of length 5 is 5 periods and a scalar is 1. An
        // empty 1-D array was already taken above, whatever n_cols is.
        rows = n;
    } else {
        throw Error(kBadShape,
                    text("%s must be n_periods x %lld (n_periods x %s), got %s", name,
                         static_cast<long long>(n_cols), count, shape_text(a.dims).c_str()));
    }
    // The count goes into the packed header, which unpacking narrows to 32 bits.
    if (rows > 2147483647)
        throw Error(kBadShape, text("n_periods must be at most 2147483647 (2^31 - 1), got %lld "
                                    "from the rows of %s",
                                    static_cast<long long>(rows), name));
    return rows;
}

double FieldChecks::integer(const PrunedField& a, const char* name, std::int64_t lowest) const {
    const bool one = elements(a.dims) == 1;
    // NaN stands for a field without exactly one element. It fails the test below, and the message
    // then gives the shape instead of a number.
    const double x = one ? a.data[0] : std::nan("");
    if (!(std::isfinite(x) && x == std::trunc(x) && x >= static_cast<double>(lowest) &&
          x <= kInt32Max))
        throw Error(kBadValue, text("%s must be one integer from %lld to 2147483647, got %s", name,
                                    static_cast<long long>(lowest),
                                    (one ? number_text(x) : shape_text(a.dims)).c_str()));
    return x;
}

void FieldChecks::positive(const double* values, std::int64_t n, const char* name) const {
    for (std::int64_t k = 0; k < n; ++k)
        if (!(values[k] > 0))
            throw Error(kBadValue,
                        text("%s must be positive, got %s at element %lld ", name,
                             number_text(values[k]).c_str(), k + static_cast<long long>(base_)) +
                            based());
}

Rule FieldChecks::rule(const PrunedFields& f) const {
    // One pass over the eight arrays settles the common case, and the later calls then skip their
    // own scans. If a value is bad, known is false and each field is scanned in its turn, so a
    // wrong shape in g_xx is reported before a NaN in g_uu.
    const bool known = all_finite(f.g_x) && all_finite(f.g_u) && all_finite(f.g_xx) &&
                       all_finite(f.g_xu) && all_finite(f.g_uu) && all_finite(f.g_ss) &&
                       all_finite(f.ybar) && all_finite(f.state_idx);
    Rule r;
    if (f.g_x.dims.size() != 2)
        throw Error(kBadShape, "g_x must be a matrix (n_y x n_s), got " + shape_text(f.g_x.dims));
    r.n_y = f.g_x.dims[0];
    r.n_s = f.g_x.dims[1];
    if (r.n_y == 0)
        throw Error(kBadShape,
                    "g_x must have at least one row (n_y x n_s), got " + shape_text(f.g_x.dims));
    if (!known) finite(f.g_x.data, r.n_y * r.n_s, r.n_y, "g_x", false);
    if (f.g_u.dims.size() != 2 || f.g_u.dims[0] != r.n_y)
        throw Error(kBadShape, text("g_u must be %lld x n_e (n_y x n_e), got %s",
                                    static_cast<long long>(r.n_y), shape_text(f.g_u.dims).c_str()));
    r.n_e = f.g_u.dims[1];
    if (!known) finite(f.g_u.data, r.n_y * r.n_e, r.n_y, "g_u", false);
    const std::vector<std::int64_t>& obs = f.obs_idx.dims;
    // Counted before the shape test, which uses it to let an empty 2-D array such as 0 x 0 through
    // as no observed variables. A 2 x 2 array is refused.
    r.n_obs = elements(obs);
    if (!(obs.size() <= 1 || (obs.size() == 2 && (has_one(obs) || r.n_obs == 0))))
        throw Error(kBadShape, "obs_idx must be a vector (n_obs), got " + shape_text(obs));
    r.g_x = Matrix{f.g_x.data, r.n_y, r.n_s};
    r.g_u = Matrix{f.g_u.data, r.n_y, r.n_e};
    r.g_xx = matrix(f.g_xx, "g_xx", r.n_y, r.n_s * r.n_s, "n_y x n_s^2", known);
    r.g_xu = matrix(f.g_xu, "g_xu", r.n_y, r.n_s * r.n_e, "n_y x n_s*n_e", known);
    r.g_uu = matrix(f.g_uu, "g_uu", r.n_y, r.n_e * r.n_e, "n_y x n_e^2", known);
    r.g_ss = vector(f.g_ss, "g_ss", r.n_y, "n_y", known);
    r.ybar = vector(f.ybar, "ybar", r.n_y, "n_y", known);
    // vector() must come first: it proves there are n_s values for indices() to read, one for each
    // column of g_x.
    r.state_idx = indices(vector(f.state_idx, "state_idx", r.n_s, "n_s, the columns of g_x", known),
                          r.n_s, "state_idx", r.n_y);
    // obs_idx is not part of the known scan, because indices() itself refuses NaN and infinities.
    r.obs_idx = indices(f.obs_idx.data, r.n_obs, "obs_idx", r.n_y);
    return r;
}

}  // namespace pflik::pruned
