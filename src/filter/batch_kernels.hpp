// The batched kernels, written once and compiled once per instruction set:
// the including file defines PFLIK_BATCH_NS (the namespace), and
// PFLIK_BATCH_LANES (W), and has included <cstddef>, <cstdint>,
// "pflik/random.hpp" and "batch.hpp" before it switched the target.
//
// A batch is W consecutive particles, lane l holding particle begin + l.
// A batch that runs past the end of the range fills its spare lanes with
// copies of its last particle; they are computed and never stored. The
// scratch holds the batch in structure-of-arrays form, one Lanes vector per
// row of a particle, so the sums below run over rows with every lane doing
// the scalar sequence of the plain steps: each sum starts from 0.0 and adds
// its terms one at a time in increasing index, every product rounded.

#if defined(__GNUC__) && !defined(__clang__)
// Vectors wider than the baseline registers change the calling convention
// of non-inlined functions; all of them stay within the including file.
// GCC reports this at the end of the file, so the note stays off for all
// of it.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace pflik::detail::PFLIK_BATCH_NS {

#include "batch_lanes.hpp"

namespace {

// The central-region coefficients of AS 241 (PPND16), lowest power first,
// with each denominator's leading 1; the same doubles as normal_quantile's
// tables (the tests compare both functions bit for bit).
constexpr double kA[8] = {3.3871328727963666080e0, 1.3314166789178437745e+2,
                          1.9715909503065514427e+3, 1.3731693765509461125e+4,
                          4.5921953931549871457e+4, 6.7265770927008700853e+4,
                          3.3430575583588128105e+4, 2.5090809287301226727e+3};
constexpr double kB[8] = {1.0,
                          4.2313330701600911252e+1, 6.8718700749205790830e+2,
                          5.3941960214247511077e+3, 2.1213794301586595867e+4,
                          3.9307895800092710610e+4, 2.8729085735721942674e+4,
                          5.2264952788528545610e+3};

// normal_quantile of every lane. The central region |p - 0.5| <= 0.425 is
// evaluated in all lanes at once: r = 0.180625 - q*q, then
// (q * poly(a, r)) / poly(b, r) with Horner's scheme from s = 0. Lanes
// outside it (tails, the clamps p <= 0 and p >= 1, NaN) are replaced by the
// scalar normal_quantile.
inline Lanes quantile_lanes(const Lanes& p) {
    const Lanes q = p - splat(0.5);
    const Lanes r = splat(0.180625) - q * q;
    Lanes num = splat(0.0);
    Lanes den = splat(0.0);
    for (int i = 7; i >= 0; --i) {
        num = num * r + splat(kA[i]);
        den = den * r + splat(kB[i]);
    }
    Lanes v = (q * num) / den;
    const auto central = within(q, -0.425, 0.425);
    for (std::size_t l = 0; l < kLanes; ++l)
        if (!central[l]) v[l] = normal_quantile(p[l]);
    return v;
}

// Scratch of one batch, carved from the thread's 64-byte aligned buffer.
struct BatchScratch {
    Lanes* x_old;  // n_states: the states the period starts from
    Lanes* e;      // n_states: normal deviates
    Lanes* z;      // n_vars: the map input, then the particle after the step
    Lanes* c;      // n_quad: the map output
    Lanes* load;   // n_obs: the loading term
};

inline BatchScratch carve(const BatchProblem& pr, double* scratch) {
    Lanes* next = reinterpret_cast<Lanes*>(scratch);
    BatchScratch s;
    s.x_old = next;
    next += pr.n_states;
    s.e = next;
    next += pr.n_states;
    s.z = next;
    next += pr.n_vars;
    s.c = next;
    next += pr.n_quad;
    s.load = next;
    return s;
}

// Particle index of lane l in the batch starting at b with `valid` lanes.
inline std::size_t lane_particle(std::size_t b, std::size_t valid, std::size_t l) {
    return b + (l < valid ? l : valid - 1);
}

// e(c) = normal_quantile(uniform c of the lane's particle), c < n_states;
// uniforms holds n_states values per particle from particle b on.
inline void lane_deviates(std::size_t ns, const double* uniforms, std::size_t valid, Lanes* e) {
    for (std::size_t c = 0; c < ns; ++c) {
        Lanes u = splat(0.0);
        for (std::size_t l = 0; l < kLanes; ++l) u[l] = uniforms[(l < valid ? l : valid - 1) * ns + c];
        e[c] = quantile_lanes(u);
    }
}

// out(i) = sum_c m(i, c) v(c) for an n x n column-major m, each element
// from 0.0 in increasing c.
inline void matrix_times(std::size_t n, const double* m, const Lanes* v, Lanes* out) {
    for (std::size_t i = 0; i < n; ++i) {
        Lanes s = splat(0.0);
        for (std::size_t c = 0; c < n; ++c) s = s + splat(m[i + c * n]) * v[c];
        out[i] = s;
    }
}

// J column products at once: p(jj) = sum_i h(i, jj) z(i) for the J
// consecutive columns of n_vars values starting at h, each from 0.0 in
// increasing i. Then Q = Q + z(j0 + jj) p(jj) in increasing jj. The J
// independent sums hide the latency of the additions.
template <int J>
inline Lanes column_block(std::size_t nv, const double* h, const Lanes* z, std::size_t j0,
                          Lanes Q) {
    Lanes p[J];
    for (int jj = 0; jj < J; ++jj) p[jj] = splat(0.0);
    for (std::size_t i = 0; i < nv; ++i) {
        const Lanes zi = z[i];
        for (int jj = 0; jj < J; ++jj) p[jj] = p[jj] + splat(h[i + jj * nv]) * zi;
    }
    for (int jj = 0; jj < J; ++jj) Q = Q + z[j0 + jj] * p[jj];
    return Q;
}

// The quadratic map of every lane: for k < n_quad,
//   c(k) = (quad_const(k) + L(k)) + Q(k),
//   L(k) = sum_j quad_linear(k, j) z(j),
//   Q(k) = sum_j z(j) P_k(j),  P_k(j) = sum_i H_k(i, j) z(i),
// each sum from 0.0 in increasing index. Each P_k(j) is used as soon as it
// is complete, so Q(k) takes its terms in the order of the plain map
// without storing P.
inline void quad_map_lanes(const BatchProblem& pr, const Lanes* z, Lanes* c) {
    const std::size_t nv = static_cast<std::size_t>(pr.n_vars);
    const std::size_t nq = static_cast<std::size_t>(pr.n_quad);
    for (std::size_t k = 0; k < nq; ++k) {
        Lanes L = splat(0.0);
        for (std::size_t j = 0; j < nv; ++j) L = L + splat(pr.quad_linear[k + j * nq]) * z[j];

        const double* H = pr.quad_hessian + k * nv * nv;
        Lanes Q = splat(0.0);
        std::size_t j = 0;
        for (; j + 4 <= nv; j += 4) Q = column_block<4>(nv, H + j * nv, z, j, Q);
        for (; j + 2 <= nv; j += 2) Q = column_block<2>(nv, H + j * nv, z, j, Q);
        for (; j < nv; ++j) Q = column_block<1>(nv, H + j * nv, z, j, Q);

        c[k] = (splat(pr.quad_const[k]) + L) + Q;
    }
}

// Writes lane l's particle back: rows 0..n_quad-1 from c, the states from
// z; only the valid lanes are stored.
inline void store_particles(std::size_t nq, std::size_t nv, const BatchScratch& s,
                            double* particles, std::size_t b, std::size_t valid) {
    for (std::size_t l = 0; l < valid; ++l) {
        double* col = particles + (b + l) * nv;
        for (std::size_t k = 0; k < nq; ++k) col[k] = s.c[k][l];
        for (std::size_t r = nq; r < nv; ++r) col[r] = s.z[r][l];
    }
}

void quantiles(const double* p, double* out, std::size_t n) {
    for (std::size_t b = 0; b < n; b += kLanes) {
        const std::size_t valid = n - b < kLanes ? n - b : kLanes;
        Lanes v = splat(0.5);
        for (std::size_t l = 0; l < valid; ++l) v[l] = p[b + l];
        const Lanes r = quantile_lanes(v);
        for (std::size_t l = 0; l < valid; ++l) out[b + l] = r[l];
    }
}

// Initial cloud: state = init_mean(i) + sum_c init_chol(i, c) eps(c), then
// the quadratic block is the map of (0, ..., 0, state).
void initial_cloud(const BatchProblem& pr, const double* uniforms, double* to,
                   std::size_t begin, std::size_t end, double* scratch) {
    const std::size_t ns = static_cast<std::size_t>(pr.n_states);
    const std::size_t nq = static_cast<std::size_t>(pr.n_quad);
    const std::size_t nv = static_cast<std::size_t>(pr.n_vars);
    const BatchScratch s = carve(pr, scratch);
    for (std::size_t b = begin; b < end; b += kLanes) {
        const std::size_t valid = end - b < kLanes ? end - b : kLanes;
        lane_deviates(ns, uniforms + (b - begin) * ns, valid, s.e);
        matrix_times(ns, pr.init_chol, s.e, s.x_old);
        for (std::size_t k = 0; k < nq; ++k) s.z[k] = splat(0.0);
        for (std::size_t i = 0; i < ns; ++i) s.z[nq + i] = splat(pr.init_mean[i]) + s.x_old[i];
        quad_map_lanes(pr, s.z, s.c);
        store_particles(nq, nv, s, to, b, valid);
    }
}

// One period for particles [begin, end), each starting from its
// ancestor's column of `from` (the resampling of the previous period):
//   state = (trans_const(i) + T(i)) + S(i), T = trans_matrix x_old,
//   S = shock_loading e; quadratic block = map of (old block, new state);
//   log weight = -(log_det + gauss_const) - 0.5 sum_i (res(i)/noise(i))^2,
//   res(i) = (obs_row(i) - obs_const(i)) - sum_k obs_loading(i, k) x(k),
// with x the particle after the step.
void propagate_and_weigh(const BatchProblem& pr, const double* uniforms, const double* from,
                         const double* ancestors, double* to, double* log_weights,
                         std::size_t begin, std::size_t end, double* scratch) {
    const std::size_t ns = static_cast<std::size_t>(pr.n_states);
    const std::size_t nq = static_cast<std::size_t>(pr.n_quad);
    const std::size_t nv = static_cast<std::size_t>(pr.n_vars);
    const std::size_t no = static_cast<std::size_t>(pr.n_obs);
    const BatchScratch s = carve(pr, scratch);
    const double* column[kLanes];
    for (std::size_t b = begin; b < end; b += kLanes) {
        const std::size_t valid = end - b < kLanes ? end - b : kLanes;
        for (std::size_t l = 0; l < kLanes; ++l) {
            const std::size_t j = lane_particle(b, valid, l);
            const std::size_t a = ancestors ? static_cast<std::size_t>(ancestors[j]) : j;
            column[l] = from + a * nv;
        }
        for (std::size_t r = 0; r < nv; ++r) {
            Lanes v = splat(0.0);
            for (std::size_t l = 0; l < kLanes; ++l) v[l] = column[l][r];
            if (r < nq) s.z[r] = v; else s.x_old[r - nq] = v;
        }
        lane_deviates(ns, uniforms + (b - begin) * ns, valid, s.e);

        // T reads the old states from x_old, so writing the new state of row
        // i into z leaves the later rows' T as in the plain step.
        for (std::size_t i = 0; i < ns; ++i) {
            Lanes T = splat(0.0);
            for (std::size_t c = 0; c < ns; ++c) T = T + splat(pr.trans_matrix[i + c * ns]) * s.x_old[c];
            Lanes S = splat(0.0);
            for (std::size_t c = 0; c < ns; ++c) S = S + splat(pr.shock_loading[i + c * ns]) * s.e[c];
            s.z[nq + i] = (splat(pr.trans_const[i]) + T) + S;
        }
        quad_map_lanes(pr, s.z, s.c);

        for (std::size_t i = 0; i < no; ++i) s.load[i] = splat(0.0);
        for (std::size_t k = 0; k < nv; ++k) {
            const Lanes x = k < nq ? s.c[k] : s.z[k];
            for (std::size_t i = 0; i < no; ++i)
                s.load[i] = splat(pr.obs_loading[i + k * no]) * x + s.load[i];
        }
        Lanes Q = splat(0.0);
        for (std::size_t i = 0; i < no; ++i) {
            const Lanes r = (splat(pr.obs_centred[i]) - s.load[i]) / splat(pr.noise_diag[i]);
            Q = Q + r * r;
        }
        const Lanes w = splat(pr.weight_const) - Q * splat(0.5);

        store_particles(nq, nv, s, to, b, valid);
        for (std::size_t l = 0; l < valid; ++l) log_weights[b + l] = w[l];
    }
}

}  // namespace

constexpr BatchKernels kernels = {kLanes, quantiles, initial_cloud, propagate_and_weigh};

}  // namespace pflik::detail::PFLIK_BATCH_NS
