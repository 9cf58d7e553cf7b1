"""pack_pruned and simulate_pruned: a pruned second-order perturbation
solution (decision-rule matrices g_x, g_u, g_xx, g_xu, g_uu, g_ss) as a
packed pflik model, and the same system simulated straight from the
matrices.

The packing does its floating-point arithmetic (Cholesky factors, the
stationary covariance) in plain scalar loops, one rounded operation at a
time in a fixed order, so that the Octave helper pflik_pack_pruned, which
does the same operations in the same order, gives the same vector bit for
bit (library matrix products may sum in another order or fuse operations).
"""

from __future__ import annotations

import math
from typing import Any, List, NamedTuple, Optional, Sequence

import numpy as np
import numpy.typing as npt

from ._convert import FloatArray
from ._errors import Error
from ._pack import _periods, _real_array, _shape_text, pack

__all__ = ["PrunedPath", "pack_pruned", "simulate_pruned"]

# Relative tolerance of the Cholesky factorisation: a pivot at or below
# _CHOL_TOL * max(1, max_i |A(i,i)|) counts as zero.
_CHOL_TOL = 1e-13
# Largest modulus of an eigenvalue of g_x's state rows that still counts as stationary.
_STATIONARY_LIMIT = 1.0 - 1e-10
# Doubling steps of the stationary covariance before giving up.
_DOUBLING_STEPS = 200
# Relative tolerance of Sigma's symmetry.
_SYMMETRY_TOL = 1e-12

Matrix = List[List[float]]


# --- checking the fields ---------------------------------------------------------------

def _matrix(x: Any, name: str, rows: int, cols: int, symbolic: str) -> FloatArray:
    """A finite 2-D float64 array of exactly rows x cols (a 1-D array is
    accepted for one row or one column; any empty array where the shape has
    no elements)."""
    a = _real_array(x, name)
    if a.size == 0 and rows * cols == 0:
        a = np.zeros((rows, cols))
    elif a.ndim == 1 and (rows == 1 or cols == 1) and a.shape[0] == rows * cols:
        a = a.reshape(rows, cols)
    elif a.ndim == 0 and rows == 1 and cols == 1:
        a = a.reshape(1, 1)
    if a.shape != (rows, cols):
        raise Error("%s must be %d x %d (%s), got %s" % (name, rows, cols, symbolic, _shape_text(a)),
                    "pflik:pack:badShape")
    _finite(a, name)
    return a


def _vector(x: Any, name: str, length: int, count: str) -> FloatArray:
    """A 1-D float64 array of the given length: a 1-D array, an n x 1 or
    1 x n array, or a scalar for length 1; any empty array for length 0."""
    a = _real_array(x, name)
    if a.size == 0 and length == 0:
        return np.zeros(0)
    if a.ndim <= 1 or (a.ndim == 2 and 1 in a.shape):
        if a.size == length:
            return a.reshape(length)
    raise Error("%s must be a vector of %d elements (%s), got %s"
                % (name, length, count, _shape_text(a)), "pflik:pack:badShape")


def _finite(a: np.ndarray, name: str) -> None:
    if not np.all(np.isfinite(a)):
        raise Error("%s must be finite, got a non-finite element" % name, "pflik:pack:badValue")


def _indices(x: Any, name: str, length: int, count: str, n_y: int) -> List[int]:
    """Distinct whole numbers in 0 .. n_y - 1 as Python ints."""
    a = _vector(x, name, length, count)
    out: List[int] = []
    for value in a.tolist():
        if not (math.isfinite(value) and value == math.trunc(value) and 0 <= value < n_y):
            raise Error("%s must hold whole numbers from 0 to %d (0-based rows of g_x), got %.17g"
                        % (name, n_y - 1, value), "pflik:pack:badValue")
        if int(value) in out:
            raise Error("%s must hold distinct indices, got %d twice" % (name, int(value)),
                        "pflik:pack:badValue")
        out.append(int(value))
    return out


# --- arithmetic in a fixed order ------------------------------------------------------

def _rows(a: np.ndarray) -> Matrix:
    """A 2-D array as lists of Python floats (scalar IEEE arithmetic from here on)."""
    return [[float(e) for e in row] for row in a]


def _product_transposed(a: Matrix, b: Matrix) -> Matrix:
    """R = a b' with R(i, j) = sum over k, from 0.0 and k increasing, of a(i, k) b(j, k)."""
    out = []
    for row_a in a:
        row = []
        for row_b in b:
            s = 0.0
            for x, y in zip(row_a, row_b):
                s = s + x * y
            row.append(s)
        out.append(row)
    return out


def _product(a: Matrix, b: Matrix) -> Matrix:
    """R = a b with R(i, j) = sum over k, from 0.0 and k increasing, of a(i, k) b(k, j)."""
    return _product_transposed(a, [list(col) for col in zip(*b)])


def _cholesky_lower(a: Matrix, semidefinite: bool, name: str) -> Matrix:
    """The lower Cholesky factor, column by column. A pivot d with not
    (d > tol * max(1, max_i |a(i,i)|)) gives a zero column when semidefinite
    is true, else pflik:pack:badSigma."""
    n = len(a)
    limit = _CHOL_TOL * max([1.0] + [abs(a[i][i]) for i in range(n)])
    factor = [[0.0] * n for _ in range(n)]
    for j in range(n):
        d = a[j][j]
        for k in range(j):
            d = d - factor[j][k] * factor[j][k]
        if not d > limit:
            if semidefinite:
                continue
            raise Error("%s must be positive definite; its Cholesky pivot %d is %.6g"
                        % (name, j, d), "pflik:pack:badSigma")
        pivot = math.sqrt(d)
        factor[j][j] = pivot
        for i in range(j + 1, n):
            s = a[i][j]
            for k in range(j):
                s = s - factor[i][k] * factor[j][k]
            factor[i][j] = s / pivot
    return factor


def _stationary_covariance(gx: Matrix, gu: Matrix, sigma: Matrix) -> Matrix:
    """P = gx P gx' + gu Sigma gu' by doubling: P <- P + A P A', A <- A A,
    from P = gu Sigma gu' and A = gx, until P stops changing; then
    symmetrised."""
    q = _product_transposed(_product(gu, sigma), gu)
    p = q
    a = gx
    for _ in range(_DOUBLING_STEPS):
        r = _product_transposed(_product(a, p), a)
        p_new = [[x + y for x, y in zip(row_p, row_r)] for row_p, row_r in zip(p, r)]
        a = _product(a, a)
        if p_new == p:
            break
        p = p_new
    else:
        raise Error("the stationary covariance of the first-order states did not converge in %d "
                    "doubling steps (g_x[state_idx, :] is too close to a unit root)"
                    % _DOUBLING_STEPS, "pflik:pack:notStationary")
    n = len(p)
    for i in range(n):
        for j in range(i + 1, n):
            p[i][j] = p[j][i] = 0.5 * (p[i][j] + p[j][i])
    return p


# --- the public functions -----------------------------------------------------------------

class _Model(NamedTuple):
    g_x: FloatArray
    g_u: FloatArray
    g_xx: FloatArray
    g_xu: FloatArray
    g_uu: FloatArray
    g_ss: FloatArray
    ybar: FloatArray
    state_idx: List[int]
    obs_idx: List[int]


def _model(g_x: Any, g_u: Any, g_xx: Any, g_xu: Any, g_uu: Any, g_ss: Any, ybar: Any,
           state_idx: Any, obs_idx: Any) -> _Model:
    """The decision rule checked: n_y and n_s from g_x, n_e from g_u, n_obs
    from obs_idx."""
    a = _real_array(g_x, "g_x")
    if a.ndim != 2:
        raise Error("g_x must be n_y x n_s, a 2-D array, got %s" % _shape_text(a),
                    "pflik:pack:badShape")
    n_y, n_s = a.shape
    if n_y == 0:
        raise Error("g_x must have at least one row (n_y x n_s), got %s" % _shape_text(a),
                    "pflik:pack:badShape")
    _finite(a, "g_x")
    u = _real_array(g_u, "g_u")
    if u.ndim != 2:
        raise Error("g_u must be %d x n_e (n_y x n_e), got %s" % (n_y, _shape_text(u)),
                    "pflik:pack:badShape")
    n_e = u.shape[1]
    g_u = _matrix(g_u, "g_u", n_y, n_e, "n_y x n_e")
    g_xx = _matrix(g_xx, "g_xx", n_y, n_s * n_s, "n_y x n_s^2")
    g_xu = _matrix(g_xu, "g_xu", n_y, n_s * n_e, "n_y x n_s*n_e")
    g_uu = _matrix(g_uu, "g_uu", n_y, n_e * n_e, "n_y x n_e^2")
    g_ss = _vector(g_ss, "g_ss", n_y, "n_y")
    _finite(g_ss, "g_ss")
    ybar = _vector(ybar, "ybar", n_y, "n_y")
    _finite(ybar, "ybar")
    states = _indices(state_idx, "state_idx", n_s, "n_s, the columns of g_x", n_y)
    obs_array = _real_array(obs_idx, "obs_idx")
    obs = _indices(obs_array, "obs_idx", obs_array.size, "n_obs", n_y)
    return _Model(a, g_u, g_xx, g_xu, g_uu, g_ss, ybar, states, obs)


def pack_pruned(*, g_x: npt.ArrayLike, g_u: npt.ArrayLike, g_xx: npt.ArrayLike,
                g_xu: npt.ArrayLike, g_uu: npt.ArrayLike, g_ss: npt.ArrayLike,
                ybar: npt.ArrayLike, state_idx: npt.ArrayLike, obs_idx: npt.ArrayLike,
                Sigma: npt.ArrayLike, meas_sd: npt.ArrayLike, observations: npt.ArrayLike,
                seed: int, n_particles: int) -> FloatArray:
    """The packed vector of a pruned second-order perturbation solution.

    The decision rule, in deviations from the steady state ``ybar`` of all
    n_y variables, with s the n_s state variables (rows ``state_idx`` of
    the variables) and u_t ~ N(0, Sigma) the n_e shocks::

        Y_t - ybar = 1/2 g_ss + g_x s_{t-1} + g_u u_t
                     + 1/2 g_xx (s_{t-1} kron s_{t-1}) + g_xu (s_{t-1} kron u_t)
                     + 1/2 g_uu (u_t kron u_t)

    The Kronecker columns are in the standard order: with 0-based i, j,
    column ``i * n_s + j`` of g_xx multiplies s_i s_j, column ``i * n_e + j``
    of g_xu multiplies s_i u_j, column ``i * n_e + j`` of g_uu multiplies
    u_i u_j. g_xx and g_uu hold full second derivatives (both (i, j) and
    (j, i), each with the factor 1/2 in front); g_xu holds each cross
    derivative once, with no 1/2. The shocks are dated t and the states
    t - 1: ``Y_t`` depends on ``s_{t-1}`` and ``u_t``.

    Pruned (Kim, Kim, Schaumburg and Sims 2008; Andreasen,
    Fernandez-Villaverde and Rubio-Ramirez 2018), the state splits into a
    first-order part and a second-order part, s = s^f + s^s (superscript s:
    the rows ``state_idx``; o: the rows ``obs_idx``)::

        s^f_t = g_x^s s^f_{t-1} + g_u^s u_t
        s^s_t = 1/2 g_ss^s + g_x^s s^s_{t-1} + 1/2 g_xx^s (s^f_{t-1} kron s^f_{t-1})
                + g_xu^s (s^f_{t-1} kron u_t) + 1/2 g_uu^s (u_t kron u_t)
        y_t   = ybar^o + 1/2 g_ss^o + g_x^o (s^f_{t-1} + s^s_{t-1}) + g_u^o u_t
                + 1/2 g_xx^o (s^f_{t-1} kron s^f_{t-1}) + g_xu^o (s^f_{t-1} kron u_t)
                + 1/2 g_uu^o (u_t kron u_t) + eps_t,   eps_t(i) ~ N(0, meas_sd(i)^2)

    :func:`simulate_pruned` simulates exactly this system.

    In the packed model, the linear block is x_t = (s^f_{t-1}; u_t), with
    u_t = L e_t (L L' = Sigma, L lower triangular); the quadratic block is
    c_t = (s^s_t; m_t), m_t the observed variables' model part (y_t without
    eps_t); the measurement picks m_t. ``pflik.diagnose`` therefore reports
    the filtered s^s_t, m_t, s^f_{t-1} and u_t in that order.

    Parameters
    ----------
    g_x : (n_y, n_s) array
        First-order coefficients of the states; gives n_y and n_s.
    g_u : (n_y, n_e) array
        First-order coefficients of the shocks; gives n_e.
    g_xx : (n_y, n_s**2) array
    g_xu : (n_y, n_s*n_e) array
    g_uu : (n_y, n_e**2) array
        Second-order coefficients, Kronecker columns as above.
    g_ss : (n_y,) array
        Second derivative in the perturbation parameter (the risk correction).
    ybar : (n_y,) array
        The steady state of the variables, in levels.
    state_idx : (n_s,) integers
        0-based rows of the state variables, in the order of g_x's columns.
    obs_idx : (n_obs,) integers
        0-based rows of the observed variables, in the order of the columns
        of ``observations``.
    Sigma : (n_e, n_e) array
        Covariance of the shocks, symmetric positive definite.
    meas_sd : (n_obs,) array
        Standard deviations of the measurement errors, positive and finite
        (the filter weighs by them, so every observed series needs one).
    observations : (n_periods, n_obs) array
        The data, row t = period t + 1 (1-D for a single series). They
        are packed as given: a NaN gives a NaN contribution, as in
        :func:`pflik.loglik`.
    seed, n_particles : int
        The filter's seed and number of particles, as for :func:`pflik.pack`.

    Returns
    -------
    numpy.ndarray
        The packed vector (1-D float64) with n_states = n_s + n_e and
        n_quad = n_s + n_obs, as :func:`pflik.pack` makes it from the twelve
        blocks (whose checks therefore apply), for :func:`pflik.loglik`.

    Notes
    -----
    First period. The initial linear block x_0 = (s^f_{-1}; u_0) is drawn
    from the stationary distribution of the first-order system, N(0, P)
    for s^f with P = g_x^s P g_x^s' + g_u^s Sigma g_u^s' (by doubling) and
    N(0, Sigma) for u_0. The second-order part starts from s^s_{-1} = 0:
    s^s_0 holds only one step of its second-order terms, not a draw from
    its stationary distribution. The contributions of the first periods
    carry that approximation, decaying with the powers of g_x^s; where it
    matters, leave out the contributions of a burn-in of a few periods
    (for example ``ll[10:].sum()`` when the largest root of g_x^s is 0.5,
    since 0.5^10 < 1e-3), or start the data at the steady state, where
    s^s_{-1} = 0 is exact.

    Another solver's conventions. Variables in another order: pass the
    rows as the solver orders them, with ``ybar`` in the same order and
    ``state_idx`` and ``obs_idx`` the positions of the states and of the
    observed variables in that order (any permutation of the rows, with
    the indices mapped with it, gives the same packed vector); the columns
    of g_x, g_xx and g_xu must follow ``state_idx``. A cross term stored in
    the transposed order u kron s (column ``j * n_s + i`` for u_j s_i)::

        g_xu = g_ux.reshape(n_y, n_e, n_s).transpose(0, 2, 1).reshape(n_y, n_s * n_e)

    (for g_xx and g_uu the transposed order gives the same quadratic form,
    nothing to do). A solver that folds the 1/2 into g_xx, g_uu or g_ss
    (a Taylor term g (s kron s) without 1/2): pass twice its matrices. A
    solver whose shocks have unit variance and enter as g_u eta_t: pass
    ``Sigma`` = the identity, or its loadings times the inverse factor.
    Dynare's ``oo_.dr`` has this form with ``ghx, ghu, ghxx, ghxu, ghuu``
    and ``ghs2`` for g_ss, rows in its decision-rule order ``order_var``.

    Raises
    ------
    pflik.Error
        ``identifier`` ``pflik:pack:badShape`` (the message names the
        field, the expected and the given shape, e.g. ``g_xx must be 3 x 4
        (n_y x n_s^2), got 3 x 2``); ``pflik:pack:badValue`` (not real
        numbers, a non-finite matrix entry, an index that is not a whole
        number in range or repeated, meas_sd not positive, seed or
        n_particles not an integer); ``pflik:pack:notStationary`` (an
        eigenvalue of g_x^s of modulus 1 or more, named in the message:
        no stationary distribution); ``pflik:pack:badSigma`` (Sigma not
        symmetric to 1e-12 relative, or not positive definite).
    TypeError
        A field missing or an unknown keyword (Python's own error).
    """
    m = _model(g_x, g_u, g_xx, g_xu, g_uu, g_ss, ybar, state_idx, obs_idx)
    n_s, n_e, n_obs = len(m.state_idx), m.g_u.shape[1], len(m.obs_idx)
    sigma_array = _matrix(Sigma, "Sigma", n_e, n_e, "n_e x n_e")
    sd = _vector(meas_sd, "meas_sd", n_obs, "n_obs, the elements of obs_idx")
    if not np.all(np.isfinite(sd) & (sd > 0)):
        raise Error("meas_sd must be positive and finite, got %s"
                    % ", ".join("%.17g" % x for x in sd), "pflik:pack:badValue")
    data = _real_array(observations, "observations")
    n_periods = _periods(data, n_obs)
    if data.ndim != 2:
        data = data.reshape(n_periods, n_obs)

    scale = max([0.0] + [abs(x) for x in sigma_array.reshape(-1).tolist()])
    asymmetry = float(np.max(np.abs(sigma_array - sigma_array.T))) if n_e else 0.0
    if asymmetry > _SYMMETRY_TOL * scale:
        raise Error("Sigma must be symmetric; its largest difference from its transpose is %.6g "
                    "(more than 1e-12 of its largest element)" % asymmetry, "pflik:pack:badSigma")
    sigma = _rows(sigma_array)
    chol_sigma = _cholesky_lower(sigma, False, "Sigma")

    gx_s = m.g_x[m.state_idx, :]
    radius = float(np.max(np.abs(np.linalg.eigvals(gx_s)))) if n_s else 0.0
    if radius >= _STATIONARY_LIMIT:
        raise Error("g_x[state_idx, :] has an eigenvalue of modulus %.17g, at least 1: the "
                    "first-order states have no stationary distribution" % radius,
                    "pflik:pack:notStationary")
    p = _stationary_covariance(_rows(gx_s), _rows(m.g_u[m.state_idx, :]), sigma)
    chol_p = _cholesky_lower(p, True, "P")

    n_states = n_s + n_e
    n_quad = n_s + n_obs
    n_vars = n_quad + n_states
    trans_matrix = np.zeros((n_states, n_states))
    trans_matrix[:n_s, :n_s] = gx_s
    trans_matrix[:n_s, n_s:] = m.g_u[m.state_idx, :]
    shock_loading = np.zeros((n_states, n_states))
    shock_loading[n_s:, n_s:] = chol_sigma
    init_chol = np.zeros((n_states, n_states))
    init_chol[:n_s, :n_s] = chol_p
    init_chol[n_s:, n_s:] = chol_sigma
    obs_loading = np.zeros((n_obs, n_vars))
    obs_loading[:, n_s:n_quad] = np.eye(n_obs)

    quad_const = np.zeros(n_quad)
    quad_linear = np.zeros((n_quad, n_vars))
    quad_hessian = np.zeros((n_vars, n_vars * n_quad))
    rows = m.state_idx + m.obs_idx
    for k, row in enumerate(rows):
        half_ss = 0.5 * float(m.g_ss[row])
        quad_const[k] = half_ss if k < n_s else float(m.ybar[row]) + half_ss
        quad_linear[k, :n_s] = m.g_x[row, :]
        if k >= n_s:
            quad_linear[k, n_quad:n_quad + n_s] = m.g_x[row, :]
            quad_linear[k, n_quad + n_s:] = m.g_u[row, :]
        h = quad_hessian[:, k * n_vars:(k + 1) * n_vars]    # a view: H_k
        gxx, gxu, guu = m.g_xx[row], m.g_xu[row], m.g_uu[row]
        for a in range(n_s):
            for b in range(n_s):
                h[n_quad + a, n_quad + b] = 0.5 * float(gxx[a * n_s + b])
            for b in range(n_e):
                h[n_quad + a, n_quad + n_s + b] = gxu[a * n_e + b]
        for a in range(n_e):
            for b in range(n_e):
                h[n_quad + n_s + a, n_quad + n_s + b] = 0.5 * float(guu[a * n_e + b])

    return pack(seed=seed, n_particles=n_particles,
                trans_const=np.zeros(n_states), trans_matrix=trans_matrix,
                shock_loading=shock_loading, obs_const=np.zeros(n_obs), obs_loading=obs_loading,
                obs_noise_scale=np.diag(sd), quad_const=quad_const, quad_linear=quad_linear,
                quad_hessian=quad_hessian, observations=data, init_mean=np.zeros(n_states),
                init_chol=init_chol)


class PrunedPath(NamedTuple):
    """What :func:`simulate_pruned` returns; row t is period t + 1.

    Attributes
    ----------
    y : (n_periods, n_obs) array
        The observables, measurement errors included.
    sf : (n_periods, n_s) array
        The first-order part of the states, s^f_t.
    ss : (n_periods, n_s) array
        The second-order part of the states, s^s_t (s = s^f + s^s are the
        states' deviations from ybar).
    """

    y: FloatArray
    sf: FloatArray
    ss: FloatArray


def simulate_pruned(*, g_x: npt.ArrayLike, g_u: npt.ArrayLike, g_xx: npt.ArrayLike,
                    g_xu: npt.ArrayLike, g_uu: npt.ArrayLike, g_ss: npt.ArrayLike,
                    ybar: npt.ArrayLike, state_idx: npt.ArrayLike, obs_idx: npt.ArrayLike,
                    shocks: npt.ArrayLike, errors: npt.ArrayLike,
                    sf0: Optional[npt.ArrayLike] = None,
                    ss0: Optional[npt.ArrayLike] = None) -> PrunedPath:
    """Simulates the pruned second-order system straight from its matrices.

    For t = 1 .. n_periods, from s^f_0 = ``sf0`` and s^s_0 = ``ss0``::

        y_t   = ybar^o + 1/2 g_ss^o + g_x^o (s^f_{t-1} + s^s_{t-1}) + g_u^o u_t
                + 1/2 g_xx^o (s^f_{t-1} kron s^f_{t-1}) + g_xu^o (s^f_{t-1} kron u_t)
                + 1/2 g_uu^o (u_t kron u_t) + errors_t
        s^f_t = g_x^s s^f_{t-1} + g_u^s u_t
        s^s_t = 1/2 g_ss^s + g_x^s s^s_{t-1} + 1/2 g_xx^s (s^f_{t-1} kron s^f_{t-1})
                + g_xu^s (s^f_{t-1} kron u_t) + 1/2 g_uu^s (u_t kron u_t)

    with the conventions of :func:`pack_pruned` (superscript s: rows
    ``state_idx``, o: rows ``obs_idx``; standard Kronecker order). The
    matrices are used through NumPy's products and ``numpy.kron``; the
    results agree with the packed model's own recursion to rounding.

    Parameters
    ----------
    g_x, g_u, g_xx, g_xu, g_uu, g_ss, ybar, state_idx, obs_idx
        As for :func:`pack_pruned` (0-based indices).
    shocks : (n_periods, n_e) array
        The shocks u_t, row t = period t + 1, already with their covariance
        (draw them as ``e @ L.T`` with L the Cholesky factor of Sigma).
    errors : (n_periods, n_obs) array
        The measurement errors, already scaled (y = model part + errors);
        zeros for the model part alone.
    sf0, ss0 : (n_s,) arrays, optional
        s^f_0 and s^s_0; zeros by default (the steady state).

    Returns
    -------
    PrunedPath
        ``y`` (n_periods, n_obs), ``sf`` and ``ss`` (n_periods, n_s):
        y_t, s^f_t and s^s_t of t = 1 .. n_periods.

    Raises
    ------
    pflik.Error
        ``pflik:pack:badShape`` and ``pflik:pack:badValue`` as
        :func:`pack_pruned` raises them, and for the shapes of ``shocks``,
        ``errors``, ``sf0`` and ``ss0``.
    """
    m = _model(g_x, g_u, g_xx, g_xu, g_uu, g_ss, ybar, state_idx, obs_idx)
    n_y, n_s = m.g_x.shape
    n_e = m.g_u.shape[1]
    n_obs = len(m.obs_idx)
    u_all = _real_array(shocks, "shocks")
    n_periods = u_all.shape[0] if u_all.ndim == 2 else (u_all.size if n_e == 1 else -1)
    if n_periods < 0 or (u_all.ndim == 2 and u_all.shape[1] != n_e) or u_all.ndim > 2:
        raise Error("shocks must be n_periods x %d (n_periods x n_e), got %s"
                    % (n_e, _shape_text(u_all)), "pflik:pack:badShape")
    u_all = _matrix(u_all, "shocks", n_periods, n_e, "n_periods x n_e")
    eps = _matrix(errors, "errors", n_periods, n_obs, "n_periods x n_obs")
    sf = np.zeros(n_s) if sf0 is None else _vector(sf0, "sf0", n_s, "n_s")
    ss = np.zeros(n_s) if ss0 is None else _vector(ss0, "ss0", n_s, "n_s")

    def second_order(rows: Sequence[int], sf: np.ndarray, u: np.ndarray) -> np.ndarray:
        return (0.5 * m.g_ss[rows] + 0.5 * m.g_xx[rows] @ np.kron(sf, sf)
                + m.g_xu[rows] @ np.kron(sf, u) + 0.5 * m.g_uu[rows] @ np.kron(u, u))

    s, o = m.state_idx, m.obs_idx
    y = np.zeros((n_periods, n_obs))
    sfs = np.zeros((n_periods, n_s))
    sss = np.zeros((n_periods, n_s))
    for t in range(n_periods):
        u = u_all[t]
        y[t] = (m.ybar[o] + m.g_x[o] @ (sf + ss) + m.g_u[o] @ u + second_order(o, sf, u)
                + eps[t])
        sf, ss = (m.g_x[s] @ sf + m.g_u[s] @ u,
                  m.g_x[s] @ ss + second_order(s, sf, u))
        sfs[t] = sf
        sss[t] = ss
    return PrunedPath(y, sfs, sss)
