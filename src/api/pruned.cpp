#include "pflik/pruned.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "api/pruned_fields.hpp"
#include "pflik/error.hpp"
#include "util/checked_size.hpp"

namespace pflik {
namespace {

using detail::checked_add;
using detail::checked_mul;
using pruned::Matrix;
using pruned::number_text;
using pruned::Rule;

constexpr double kCholTol = 1e-13;                // a pivot within this of zero counts as zero
constexpr double kStationaryLimit = 1.0 - 1e-10;  // largest stationary spectral radius
constexpr int kDoublingSteps = 200;
constexpr double kSymmetryTol = 1e-12;

// A square or rectangular matrix of its own, column-major.
struct Dense {
    std::int64_t rows = 0, cols = 0;
    std::vector<double> a;

    Dense(std::int64_t r, std::int64_t c)
        : rows(r), cols(c), a(static_cast<std::size_t>(r * c), 0.0) {}
    double& operator()(std::int64_t i, std::int64_t j) { return a[std::size_t(i + j * rows)]; }
    double operator()(std::int64_t i, std::int64_t j) const { return a[std::size_t(i + j * rows)]; }
};

// A copy of m.
Dense dense_of(const Matrix& m) {
    Dense out(m.rows, m.cols);
    if (!out.a.empty()) std::copy(m.data, m.data + m.rows * m.cols, out.a.begin());
    return out;
}

// The rows `rows` of m: m(rows, :).
Dense pick_rows(const Matrix& m, const std::vector<std::int64_t>& rows) {
    Dense out(static_cast<std::int64_t>(rows.size()), m.cols);
    for (std::int64_t j = 0; j < m.cols; ++j)
        for (std::int64_t i = 0; i < out.rows; ++i) out(i, j) = m(rows[std::size_t(i)], j);
    return out;
}

// x y (transposed_y: x y'), each element summed from 0 with k increasing,
// one rounded product and sum at a time.
Dense product(const Dense& x, const Dense& y, bool transposed_y) {
    const std::int64_t cols = transposed_y ? y.rows : y.cols;
    const std::int64_t inner = x.cols;
    Dense out(x.rows, cols);
    for (std::int64_t j = 0; j < cols; ++j)
        for (std::int64_t i = 0; i < x.rows; ++i) {
            double s = 0.0;
            for (std::int64_t k = 0; k < inner; ++k)
                s = s + x(i, k) * (transposed_y ? y(j, k) : y(k, j));
            out(i, j) = s;
        }
    return out;
}

// A column of a Cholesky factorisation that a positive semidefinite matrix
// cannot have: row -1 for a pivot below -tol (value the pivot), else the
// row and value of an element below a zero pivot.
struct Fault {
    std::int64_t column = -1, row = -1;
    double value = 0.0;
};

// x(i, j) less factor(i, k) factor(j, k) for k < j, k increasing.
double residual(const Dense& x, const Dense& factor, std::int64_t i, std::int64_t j) {
    double s = x(i, j);
    for (std::int64_t k = 0; k < j; ++k) s = s - factor(i, k) * factor(j, k);
    return s;
}

// The lower Cholesky factor of the symmetric x from its lower triangle,
// column by column; a pivot d with not (d > tol) leaves its column zero,
// tol = 1e-13 max(floor, max_i |x(i, i)|). With fault given, the first such
// column that x, positive semidefinite up to tol, cannot have (d < -tol,
// or an element s below it with s^2 > tol max_i |x(i, i)|) is stored there
// and ends the factorisation.
Dense cholesky_lower(const Dense& x, double floor, Fault* fault) {
    const std::int64_t n = x.rows;
    Dense factor(n, n);
    double diagonal = 0.0;
    for (std::int64_t i = 0; i < n; ++i) diagonal = std::fmax(diagonal, std::fabs(x(i, i)));
    const double tol = kCholTol * std::fmax(floor, diagonal);
    for (std::int64_t j = 0; j < n; ++j) {
        const double d = residual(x, factor, j, j);
        if (!(d > tol)) {
            if (!fault) continue;
            if (d < -tol) {
                *fault = Fault{j, -1, d};
                return factor;
            }
            for (std::int64_t i = j + 1; i < n; ++i) {
                const double s = residual(x, factor, i, j);
                if (s * s > tol * diagonal) {
                    *fault = Fault{j, i, s};
                    return factor;
                }
            }
            continue;
        }
        const double pivot = std::sqrt(d);
        factor(j, j) = pivot;
        for (std::int64_t i = j + 1; i < n; ++i) factor(i, j) = residual(x, factor, i, j) / pivot;
    }
    return factor;
}

// The lower factor L of Sigma (L L' = Sigma, zero columns for zero
// variances); badSigma when Sigma is not symmetric to 1e-12 of its largest
// |element| or not positive semidefinite to 1e-13 of its diagonal.
Dense sigma_factor(const Dense& sigma, const pruned::FieldChecks& checks) {
    const std::int64_t n = sigma.rows;
    double scale = 0.0, asymmetry = 0.0;
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = 0; i < n; ++i) {
            scale = std::fmax(scale, std::fabs(sigma(i, j)));
            asymmetry = std::fmax(asymmetry, std::fabs(sigma(i, j) - sigma(j, i)));
        }
    if (asymmetry > kSymmetryTol * scale)
        throw Error("pflik:pack:badSigma",
                    "Sigma must be symmetric to 1e-12 of its largest element (" +
                        number_text(scale) + "), got a difference of " + number_text(asymmetry) +
                        " from its transpose");
    Fault fault;
    Dense factor = cholesky_lower(sigma, 0.0, &fault);
    if (fault.column < 0) return factor;
    const int b = checks.base();
    if (fault.row < 0)
        throw Error("pflik:pack:badSigma",
                    "Sigma must be positive semidefinite, got a Cholesky pivot of " +
                        number_text(fault.value) + " in column " +
                        std::to_string(fault.column + b) + " " + checks.based());
    throw Error("pflik:pack:badSigma",
                "Sigma must be positive semidefinite, got a zero Cholesky pivot in column " +
                    std::to_string(fault.column + b) + " with " + number_text(fault.value) +
                    " below it in row " + std::to_string(fault.row + b) + " " + checks.based());
}

// P = A P A' + B Sigma B' by doubling: P = B Sigma B', then P <- P + A P A'
// and A <- A A until P no longer changes (at most 200 times; NaN never
// settles); then the mean of P and P' off the diagonal. A P and A A come
// from one product with [P, A].
Dense stationary_covariance(Dense a, const Dense& b, const Dense& sigma,
                            const std::string& state_rows) {
    const std::int64_t n = a.rows;
    Dense p = product(product(b, sigma, false), b, true);
    if (n == 0) return p;
    const auto half = static_cast<std::ptrdiff_t>(n * n);  // [X, Y] is X's columns, then Y's
    for (int step = 0; step < kDoublingSteps; ++step) {
        Dense y(n, 2 * n);
        std::copy(p.a.begin(), p.a.end(), y.a.begin());
        std::copy(a.a.begin(), a.a.end(), y.a.begin() + half);
        const Dense ay = product(a, y, false);
        Dense ap(n, n);
        std::copy(ay.a.begin(), ay.a.begin() + half, ap.a.begin());
        Dense next = product(ap, a, true);
        std::copy(ay.a.begin() + half, ay.a.end(), a.a.begin());
        bool settled = true;
        for (std::size_t k = 0; k < p.a.size(); ++k) {
            next.a[k] = p.a[k] + next.a[k];
            settled = settled && next.a[k] == p.a[k];
        }
        if (settled) {
            for (std::int64_t j = 0; j < n; ++j)
                for (std::int64_t i = j + 1; i < n; ++i)
                    p(i, j) = p(j, i) = 0.5 * (p(i, j) + p(j, i));
            return p;
        }
        p = next;
    }
    throw Error("pflik:pack:notStationary",
                "the stationary covariance of the first-order states did not converge in " +
                    std::to_string(kDoublingSteps) + " doublings (" + state_rows +
                    " too close to a unit root)");
}

// notStationary when A = g_x^s has an eigenvalue of modulus 1 - 1e-10 or
// more (nothing when there is no state).
void check_stationary(const Dense& a, const PrunedConventions& conventions) {
    if (a.rows == 0) return;
    if (!conventions.spectral_radius)
        throw Error("pflik:internal", "pack_pruned was given no spectral_radius");
    const double radius = conventions.spectral_radius(a.a.data(), a.rows);
    if (radius >= kStationaryLimit) {
        char value[64];
        std::snprintf(value, sizeof value, "%.10g", radius);
        throw Error("pflik:pack:notStationary",
                    conventions.state_rows + " has spectral radius " + value +
                        " (at least 1 - 1e-10): the first-order states have no stationary "
                        "distribution");
    }
}

// A column-major block of the packed vector, written in place.
struct Block {
    double* at;
    std::int64_t rows;
    double& operator()(std::int64_t i, std::int64_t j) const { return at[i + j * rows]; }
};

// The packed vector's length: the header and the twelve blocks of
// `shapes`, or outOfMemory when it does not fit in 64 bits.
std::int64_t packed_length(const std::int64_t (&shapes)[12][2]) {
    std::int64_t length = 6;
    for (const auto& shape : shapes) length = checked_add(length, checked_mul(shape[0], shape[1]));
    if (length < 0)
        throw Error("pflik:outOfMemory",
                    "the packed vector of the pruned model has more than "
                    "2^63 - 1 elements");
    return length;
}

// The blocks H_k of the variables rows[k] side by side: 1/2 g_xx on the
// s^f-s^f block, g_xu on s^f-u, 1/2 g_uu on u-u (Kronecker column i n + j
// to the element (i, j) of its block); zero elsewhere.
void fill_hessians(double* at, const Rule& r, const std::vector<std::int64_t>& rows,
                   std::int64_t n_quad, std::int64_t n_vars) {
    const std::int64_t f = n_quad, q = n_quad + r.n_s;  // z positions of s^f_{t-1} and u_t
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Block h{at + static_cast<std::int64_t>(k) * n_vars * n_vars, n_vars};
        const std::int64_t v = rows[k];
        for (std::int64_t i = 0; i < r.n_s; ++i)
            for (std::int64_t j = 0; j < r.n_s; ++j)
                h(f + i, f + j) = 0.5 * r.g_xx(v, i * r.n_s + j);
        for (std::int64_t i = 0; i < r.n_s; ++i)
            for (std::int64_t j = 0; j < r.n_e; ++j) h(f + i, q + j) = r.g_xu(v, i * r.n_e + j);
        for (std::int64_t i = 0; i < r.n_e; ++i)
            for (std::int64_t j = 0; j < r.n_e; ++j)
                h(q + i, q + j) = 0.5 * r.g_uu(v, i * r.n_e + j);
    }
}

// The packed vector of x_t = (s^f_{t-1}; u_t), c_t = (s^s_t; m_t), z =
// (c_{t-1}; x_t): header (seed, n_particles and the counts), then the
// twelve blocks, zero where nothing is written.
std::vector<double> packed_vector(const Rule& r, double seed, double n_particles,
                                  const double* meas_sd, const Matrix& data,
                                  const Dense& chol_sigma, const Dense& chol_p) {
    const std::int64_t n_s = r.n_s, n_e = r.n_e, n_obs = r.n_obs;
    const std::int64_t n_states = n_s + n_e, n_quad = n_s + n_obs, n_vars = n_quad + n_states;
    const std::int64_t shapes[12][2] = {
        {n_states, 1},      {n_states, n_states}, {n_states, n_states},
        {n_obs, 1},         {n_obs, n_vars},      {n_obs, n_obs},
        {n_quad, 1},        {n_quad, n_vars},     {n_vars, checked_mul(n_vars, n_quad)},
        {data.rows, n_obs}, {n_states, 1},        {n_states, n_states}};
    std::vector<double> v(static_cast<std::size_t>(packed_length(shapes)), 0.0);
    const double header[6] = {seed,           n_particles,   double(n_states),
                              double(n_quad), double(n_obs), double(data.rows)};
    for (int i = 0; i < 6; ++i) v[std::size_t(i)] = header[i];
    Block blocks[12];
    double* at = v.data() + 6;
    for (int b = 0; b < 12; ++b) {
        blocks[b] = Block{at, shapes[b][0]};
        at += shapes[b][0] * shapes[b][1];
    }
    const Block &trans = blocks[1], &shock = blocks[2], &obs_loading = blocks[4],
                &noise = blocks[5], &quad_const = blocks[6], &quad_linear = blocks[7],
                &obs = blocks[9], &init = blocks[11];
    std::vector<std::int64_t> rows = r.state_idx;  // the variable of every quadratic row
    rows.insert(rows.end(), r.obs_idx.begin(), r.obs_idx.end());
    for (std::int64_t i = 0; i < n_s; ++i) {
        for (std::int64_t j = 0; j < n_s; ++j) trans(i, j) = r.g_x(rows[std::size_t(i)], j);
        for (std::int64_t j = 0; j < n_e; ++j) trans(i, n_s + j) = r.g_u(rows[std::size_t(i)], j);
        for (std::int64_t j = 0; j < n_s; ++j) init(i, j) = chol_p(i, j);
    }
    for (std::int64_t i = 0; i < n_e; ++i)
        for (std::int64_t j = 0; j < n_e; ++j)
            shock(n_s + i, n_s + j) = init(n_s + i, n_s + j) = chol_sigma(i, j);
    for (std::int64_t i = 0; i < n_obs; ++i) {
        obs_loading(i, n_s + i) = 1.0;
        noise(i, i) = meas_sd[i];
        for (std::int64_t t = 0; t < data.rows; ++t) obs(t, i) = data(t, i);
    }
    // s^s_k: g_x on s^s_{t-1} only; m: g_x on s^s_{t-1} and s^f_{t-1}, g_u on u_t.
    for (std::int64_t k = 0; k < n_quad; ++k) {
        const std::int64_t v_k = rows[std::size_t(k)];
        const double half_ss = 0.5 * r.g_ss[v_k];
        quad_const(k, 0) = k < n_s ? half_ss : r.ybar[v_k] + half_ss;
        for (std::int64_t j = 0; j < n_s; ++j) quad_linear(k, j) = r.g_x(v_k, j);
        if (k < n_s) continue;
        for (std::int64_t j = 0; j < n_s; ++j) quad_linear(k, n_quad + j) = r.g_x(v_k, j);
        for (std::int64_t j = 0; j < n_e; ++j) quad_linear(k, n_quad + n_s + j) = r.g_u(v_k, j);
    }
    fill_hessians(blocks[8].at, r, rows, n_quad, n_vars);
    return v;
}

}  // namespace

std::vector<double> pack_pruned(const PrunedFields& f, const PrunedConventions& conventions) {
    const pruned::FieldChecks checks(conventions);
    const Rule r = checks.rule(f);
    const Dense sigma = dense_of(checks.matrix(f.Sigma, "Sigma", r.n_e, r.n_e, "n_e x n_e", false));
    const double* meas_sd = checks.vector(f.meas_sd, "meas_sd", r.n_obs, "n_obs", false);
    checks.positive(meas_sd, r.n_obs, "meas_sd");
    const std::int64_t n_periods = checks.periods(f.observations, "observations", r.n_obs, "n_obs");
    const Matrix data{f.observations.data, n_periods, r.n_obs};
    const double seed = checks.integer(f.seed, "seed", -2147483648LL);
    const double n_particles = checks.integer(f.n_particles, "n_particles", 0);
    const Dense chol_sigma = sigma_factor(sigma, checks);
    const Dense a = pick_rows(r.g_x, r.state_idx);  // g_x^s
    const Dense b = pick_rows(r.g_u, r.state_idx);  // g_u^s
    check_stationary(a, conventions);
    const Dense p = stationary_covariance(a, b, sigma, conventions.state_rows);
    const Dense chol_p = cholesky_lower(p, 1.0, nullptr);
    return packed_vector(r, seed, n_particles, meas_sd, data, chol_sigma, chol_p);
}

}  // namespace pflik
