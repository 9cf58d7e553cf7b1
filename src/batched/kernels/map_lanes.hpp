// The model's linear algebra in lanes: matrix-vector products, the
// quadratic map and the loading term of the measurement, each sum from
// 0.0 in increasing index with every product rounded, as the plain steps.
//
// Part of the batched kernels: included by kernels.hpp inside the
// namespace of one instruction set, after lanes.hpp, so every function
// here is compiled once per instruction set (each kernels_*.cpp is a
// translation unit of its own, so the guard below admits it once there).
#pragma once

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
// independent sums hide the latency of the additions. With Linear, the
// same pass over z also forms L = sum_i lin(i * nq) z(i) from 0.0 in
// increasing i (the linear term of the output, whose coefficients lie nq
// apart).
template <int J, bool Linear>
inline Lanes column_block(std::size_t nv, const double* h, const Lanes* z, std::size_t j0,
                          Lanes Q, const double* lin, std::size_t nq, Lanes& L) {
    Lanes p[J];
    for (int jj = 0; jj < J; ++jj) p[jj] = splat(0.0);
    Lanes lsum = splat(0.0);
    for (std::size_t i = 0; i < nv; ++i) {
        const Lanes zi = z[i];
        for (int jj = 0; jj < J; ++jj) p[jj] = p[jj] + splat(h[i + jj * nv]) * zi;
        if (Linear) lsum = lsum + splat(lin[i * nq]) * zi;
    }
    if (Linear) L = lsum;
    for (int jj = 0; jj < J; ++jj) Q = Q + z[j0 + jj] * p[jj];
    return Q;
}

// The quadratic map of every lane: for k < n_quad,
//   c(k) = (quad_const(k) + L(k)) + Q(k),
//   L(k) = sum_j quad_linear(k, j) z(j),
//   Q(k) = sum_j z(j) P_k(j),  P_k(j) = sum_i H_k(i, j) z(i),
// each sum from 0.0 in increasing index. Each P_k(j) is used as soon as it
// is complete, so Q(k) takes its terms in the order of the plain map
// without storing P; L(k) is formed in the pass of the first columns.
inline void quad_map_lanes(const BatchProblem& pr, const Lanes* z, Lanes* c) {
    const std::size_t nv = static_cast<std::size_t>(pr.counts.n_vars);
    const std::size_t nq = static_cast<std::size_t>(pr.counts.n_quad);
    for (std::size_t k = 0; k < nq; ++k) {
        const double* H = pr.model.quad_hessian + k * nv * nv;
        const double* lin = pr.model.quad_linear + k;
        Lanes L = splat(0.0);
        Lanes Q = splat(0.0);
        std::size_t j = 0;
        if (nv >= 8) {
            Q = column_block<8, true>(nv, H, z, 0, Q, lin, nq, L);
            j = 8;
        } else if (nv >= 4) {
            Q = column_block<4, true>(nv, H, z, 0, Q, lin, nq, L);
            j = 4;
        } else if (nv >= 2) {
            Q = column_block<2, true>(nv, H, z, 0, Q, lin, nq, L);
            j = 2;
        } else {
            Q = column_block<1, true>(nv, H, z, 0, Q, lin, nq, L);
            j = 1;
        }
        for (; j + 8 <= nv; j += 8) Q = column_block<8, false>(nv, H + j * nv, z, j, Q, lin, nq, L);
        for (; j + 4 <= nv; j += 4) Q = column_block<4, false>(nv, H + j * nv, z, j, Q, lin, nq, L);
        for (; j + 2 <= nv; j += 2) Q = column_block<2, false>(nv, H + j * nv, z, j, Q, lin, nq, L);
        for (; j < nv; ++j) Q = column_block<1, false>(nv, H + j * nv, z, j, Q, lin, nq, L);

        c[k] = (splat(pr.model.quad_const[k]) + L) + Q;
    }
}

// load(i) = sum_k obs_loading(i, k) x(k) for x = (c, states of z), each
// from 0.0 in increasing k as obs_loading(i, k) x(k) + load(i); four
// series at a time in registers.
inline void loading_term(const double* obs_loading, std::size_t nq, std::size_t nv,
                         std::size_t no, const Lanes* c, const Lanes* z, Lanes* load) {
    std::size_t i = 0;
    for (; i + 4 <= no; i += 4) {
        Lanes a0 = splat(0.0), a1 = splat(0.0), a2 = splat(0.0), a3 = splat(0.0);
        for (std::size_t k = 0; k < nv; ++k) {
            const Lanes x = k < nq ? c[k] : z[k];
            const double* const col = obs_loading + i + k * no;
            a0 = splat(col[0]) * x + a0;
            a1 = splat(col[1]) * x + a1;
            a2 = splat(col[2]) * x + a2;
            a3 = splat(col[3]) * x + a3;
        }
        load[i] = a0;
        load[i + 1] = a1;
        load[i + 2] = a2;
        load[i + 3] = a3;
    }
    for (; i < no; ++i) {
        Lanes a = splat(0.0);
        for (std::size_t k = 0; k < nv; ++k)
            a = splat(obs_loading[i + k * no]) * (k < nq ? c[k] : z[k]) + a;
        load[i] = a;
    }
}
