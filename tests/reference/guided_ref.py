#!/usr/bin/env python3
"""The guided particle filter in NumPy, for comparison with pflik-cli.

Written from the proposal's defining formulas, one particle at a time:
for particle j with (c_prev, x_prev) and the period's observation y,

    x_bar = trans_const + trans_matrix x_prev,  x(e) = x_bar + B e,
    z(e) = (c_prev; x(e)),  Hs_k = (H_k + H_k') / 2,  S_k = Hs_k[x, x],
    c_k(e) = c_k(0) + J0(k, :) e + e' Q_k e,  Q_k = B' S_k B,
    J0(k, :) = (L_k[x] + 2 z(0)' Hs_k[:, x]) B,
    y(e) = obs_const + obs_loading (c(e); x(e)),
    M = obs_loading_c J(e0) + obs_loading_x B,  J(e0)(k, :) = J0(k, :) + 2 e0' Q_k,
    W = I + M' R^-1 M = L L',  m = W^-1 M' R^-1 (y - y(e0) + M e0),

linearised at e0 = 0 and then `iterations` times at the previous m;
e = m + L^-T xi; log N(e; m, P) = -n/2 log 2 pi + sum log L_ii - xi' xi / 2;
log w = log N(e; 0, I) + log g(y | c(e), x(e)) - log q(e), with q the
mixture a N(0, I) + (1 - a) N(m, P) whose component the first uniform
picks. A particle whose W, L or m is not finite, or whose factorisation
fails, draws e = xi from the prior with weight g. The uniforms, their
normal quantile (AS 241), the period's log mean weight and the systematic
resampling are today's, taken from the bootstrap reference pflik_ref.
"""

import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pflik_ref as R  # noqa: E402

LOG_2PI = math.log(2.0 * math.pi)


def pack(model, seed, n_particles):
    """The packed vector of a model given as a dict of NumPy arrays."""
    ns = model["trans_const"].size
    nq = model["quad_const"].size
    no = model["obs_const"].size
    nt = model["observations"].shape[0]
    head = [seed, n_particles, ns, nq, no, nt]
    blocks = ["trans_const", "trans_matrix", "shock_loading", "obs_const",
              "obs_loading", "obs_noise_scale", "quad_const", "quad_linear",
              "quad_hessian", "observations", "init_mean", "init_chol"]
    body = [np.asarray(model[b], dtype=float).flatten(order="F") for b in blocks]
    return [float(h) for h in head] + [float(x) for b in body for x in b]


def hessians(model):
    """H_k, k = 1..n_quad, each n_vars x n_vars."""
    nq = model["quad_const"].size
    nv = model["trans_const"].size + nq
    H = model["quad_hessian"]
    return [H[:, k * nv:(k + 1) * nv] for k in range(nq)]


def quad_values(model, z):
    """c_k = quad_const_k + quad_linear_k z + z' H_k z."""
    return np.array([model["quad_const"][k] + model["quad_linear"][k] @ z + z @ Hk @ z
                     for k, Hk in enumerate(hessians(model))])


def log_g(model, y, c, x):
    """Gaussian log density of y given (c; x), R = diag(noise)^2."""
    sd = np.diag(model["obs_noise_scale"])
    if sd.size == 0:
        return 0.0
    pred = model["obs_const"] + model["obs_loading"] @ np.concatenate([c, x])
    r = (y - pred) / sd
    return -(math.log(float(np.prod(sd))) + 0.5 * sd.size * LOG_2PI) - 0.5 * float(r @ r)


class Expansion:
    """c(e) and its Jacobian for one particle-period, from J0 and Q_k."""

    def __init__(self, model, c_prev, x_bar):
        nq = c_prev.size
        ns = x_bar.size
        B = model["shock_loading"]
        z0 = np.concatenate([c_prev, x_bar])
        self.c0 = quad_values(model, z0)
        self.J0 = np.zeros((nq, ns))
        self.Q = []
        for k, Hk in enumerate(hessians(model)):
            Hs = 0.5 * (Hk + Hk.T)
            Lx = model["quad_linear"][k, nq:]
            self.J0[k] = (Lx + 2.0 * z0 @ Hs[:, nq:]) @ B
            self.Q.append(B.T @ Hs[nq:, nq:] @ B)

    def c(self, e):
        return np.array([self.c0[k] + self.J0[k] @ e + e @ Qk @ e
                         for k, Qk in enumerate(self.Q)])

    def J(self, e0):
        return np.array([self.J0[k] + 2.0 * e0 @ Qk for k, Qk in enumerate(self.Q)]
                        ).reshape(self.J0.shape)


def shock_gaussian(model, expansion, x_bar, y, e0):
    """(m, L) of the Gaussian linearised at e0, or None where it fails."""
    nq = expansion.c0.size
    B = model["shock_loading"]
    O = model["obs_loading"]
    Oc, Ox = O[:, :nq], O[:, nq:]
    sd = np.diag(model["obs_noise_scale"])
    y0 = model["obs_const"] + Oc @ expansion.c(e0) + Ox @ (x_bar + B @ e0)
    M = Oc @ expansion.J(e0) + Ox @ B
    Rinv = np.diag(1.0 / sd ** 2)
    W = np.eye(B.shape[0]) + M.T @ Rinv @ M
    if not np.all(np.isfinite(W)):
        return None
    try:
        L = np.linalg.cholesky(W)
    except np.linalg.LinAlgError:
        return None
    m = np.linalg.solve(L.T, np.linalg.solve(L, M.T @ Rinv @ (y - y0 + M @ e0)))
    if not (np.all(np.isfinite(L)) and np.all(np.isfinite(m))):
        return None
    return m, L


def inside_unit(u):
    if u <= 0.0:
        return 5e-324
    if u >= 1.0:
        return 1.0 - 2.0 ** -53
    return u


def log_normal_std(e):
    return -0.5 * e.size * LOG_2PI - 0.5 * float(e @ e)


def log_gaussian(L, d):
    return -0.5 * d.size * LOG_2PI + float(np.sum(np.log(np.diag(L)))) - 0.5 * float(d @ d)


def guided_particle(model, c_prev, x_prev, y, u, iterations, alpha):
    """(c, x, log w) of one particle-period; u its n_states uniforms."""
    ns = x_prev.size
    B = model["shock_loading"]
    x_bar = model["trans_const"] + model["trans_matrix"] @ x_prev
    fit = None
    if ns > 0:
        expansion = Expansion(model, c_prev, x_bar)
        fit = shock_gaussian(model, expansion, x_bar, y, np.zeros(ns))
        for _ in range(iterations):
            if fit is None:
                break
            fit = shock_gaussian(model, expansion, x_bar, y, fit[0])
    u = list(u)
    prior = fit is None
    if fit is not None and alpha > 0.0:
        prior = u[0] < alpha
        u[0] = inside_unit(u[0] / alpha if prior else (u[0] - alpha) / (1.0 - alpha))
    xi = np.array([R.normal_quantile(v) for v in u])
    if fit is None:
        e = xi
    else:
        m, L = fit
        e = xi if prior else m + np.linalg.solve(L.T, xi)
    x = x_bar + B @ e
    c = quad_values(model, np.concatenate([c_prev, x]))
    lg = log_g(model, y, c, x)
    if fit is None:
        return c, x, lg
    lp = log_normal_std(e)
    lgauss = log_gaussian(L, L.T @ (e - m) if prior else xi)
    if alpha > 0.0:
        a = math.log(alpha) + lp
        b = math.log1p(-alpha) + lgauss
        log_q = max(a, b) + math.log1p(math.exp(min(a, b) - max(a, b)))
    else:
        log_q = lgauss
    return c, x, lp + lg - log_q


def guided_filter(model, n_particles, uniforms, iterations=1, alpha=0.0):
    """loglik(1..n_periods) of the guided filter on the supplied uniforms."""
    ns = model["trans_const"].size
    nq = model["quad_const"].size
    Y = model["observations"]
    src = iter(uniforms)
    cs, xs = [], []
    for _ in range(n_particles):
        eps = np.array([R.normal_quantile(next(src)) for _ in range(ns)])
        x = model["init_mean"] + model["init_chol"] @ eps
        cs.append(quad_values(model, np.concatenate([np.zeros(nq), x])))
        xs.append(x)
    loglik = []
    for t in range(Y.shape[0]):
        lw = []
        for j in range(n_particles):
            u = [next(src) for _ in range(ns)]
            cs[j], xs[j], w = guided_particle(model, cs[j], xs[j], Y[t], u, iterations, alpha)
            lw.append(w)
        ll, weights, _ = R.period_loglik(lw)
        loglik.append(ll)
        ancestors = R.resample_indices(weights, next(src))
        cs = [cs[a].copy() for a in ancestors]
        xs = [xs[a].copy() for a in ancestors]
    return loglik
