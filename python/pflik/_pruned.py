"""pack_pruned and simulate_pruned: a pruned second-order perturbation
solution (decision-rule matrices g_x, g_u, g_xx, g_xu, g_uu, g_ss) as a
packed pflik model, and the same system simulated straight from the
matrices.

The packing itself is the library's (pflik._core.pack_pruned): its checks
and its floating-point arithmetic (Cholesky factors, the stationary
covariance, scalar loops in a fixed order of rounded operations) are those
of the Octave helper pflik_pack_pruned too, so both give the same vector bit
for bit and the same messages, but for 0-based positions here.
"""

from __future__ import annotations

from typing import NamedTuple, Optional, Sequence

import numpy as np
import numpy.typing as npt

from . import _core
from ._convert import FloatArray
from ._pruned_checks import RULE_FIELDS, matrix, periods, real_fields, rule, vector

__all__ = ["PrunedPath", "pack_pruned", "simulate_pruned"]

# The fields of pack_pruned, in the order they are checked.
_PACK_FIELDS = RULE_FIELDS + ("Sigma", "meas_sd", "observations", "seed", "n_particles")


def _spectral_radius(a: FloatArray) -> float:
    """max |eig(a)| of the square array a, from NumPy's eigenvalues."""
    return float(np.max(np.abs(np.linalg.eigvals(a))))


# --- the public functions -----------------------------------------------------------------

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
        First-order coefficients of the states; gives n_y (at least 1) and
        n_s. Any of n_s, n_e and n_obs may be 0; a field whose shape then
        has no elements may be any empty array.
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
        Covariance of the shocks, symmetric positive semidefinite: a shock
        of variance 0 is switched off (its column of the loading is zero).
    meas_sd : (n_obs,) array
        Standard deviations of the measurement errors, positive and finite
        (the filter weighs by them, so every observed series needs one).
    observations : (n_periods, n_obs) array
        The data, row t = period t + 1 (1-D for a single series; ``[]`` is
        no period). They are packed as given: a NaN gives a NaN
        contribution, as in :func:`pflik.loglik`.
    seed, n_particles : int
        The filter's seed and number of particles, as for :func:`pflik.pack`.

    Returns
    -------
    numpy.ndarray
        The packed vector (1-D float64) with n_states = n_s + n_e and
        n_quad = n_s + n_obs, the twelve blocks laid out as :func:`pflik.pack`
        lays them out, for :func:`pflik.loglik`.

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
        With the identifiers and the messages of the Octave helper
        pflik_pack_pruned, but for positions, which are 0-based here (and
        the message says so). ``pflik:pack:badShape`` (the message names
        the field, the expected and the given shape, e.g. ``g_xx must be 3
        x 4 (n_y x n_s^2), got 3 x 2``; also g_x without a row, n_y = 0,
        and more than 2^31 - 1 periods); ``pflik:pack:badValue`` (not real
        numbers, a non-finite entry, an index that is not a whole number
        in range or repeated, e.g. ``state_idx must hold integers from 0
        to 2 (rows of g_x), got 3 at element 1 (0-based)``, meas_sd not
        positive, seed or n_particles not an integer);
        ``pflik:pack:notStationary`` (an eigenvalue of g_x^s of modulus 1
        or more, named in the message: no stationary distribution);
        ``pflik:pack:badSigma`` (Sigma not symmetric to 1e-12 relative, or
        not positive semidefinite: a Cholesky pivot below -1e-13 times its
        largest diagonal element, or a pivot within that of zero with an
        element s below it, s^2 above 1e-13 times the square of that
        diagonal element).
    TypeError
        A field missing or an unknown keyword (Python's own error).
    """
    a = real_fields(dict(g_x=g_x, g_u=g_u, g_xx=g_xx, g_xu=g_xu, g_uu=g_uu, g_ss=g_ss, ybar=ybar,
                         state_idx=state_idx, obs_idx=obs_idx, Sigma=Sigma, meas_sd=meas_sd,
                         observations=observations, seed=seed, n_particles=n_particles),
                    _PACK_FIELDS)
    return _core.pack_pruned([a[name] for name in _PACK_FIELDS], _spectral_radius)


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
        :func:`pack_pruned` raises them, and for ``shocks``, ``errors``,
        ``sf0`` and ``ss0`` of the wrong shape, not real numbers or not
        finite; the messages of the Octave helper pflik_simulate_pruned,
        which names shocks and errors u and e, with 0-based positions.
    """
    given = dict(g_x=g_x, g_u=g_u, g_xx=g_xx, g_xu=g_xu, g_uu=g_uu, g_ss=g_ss, ybar=ybar,
                 state_idx=state_idx, obs_idx=obs_idx, shocks=shocks, errors=errors, sf0=sf0,
                 ss0=ss0)
    names = RULE_FIELDS + ("shocks", "errors") + tuple(k for k in ("sf0", "ss0")
                                                       if given[k] is not None)
    a = real_fields(given, names)
    m = rule(a)
    n_s, n_e, n_obs = len(m.state_idx), m.g_u.shape[1], len(m.obs_idx)
    n_periods = periods(a["shocks"], "shocks", n_e, "n_e")
    u_all = matrix(a["shocks"].reshape(n_periods, n_e), "shocks", n_periods, n_e,
                   "n_periods x n_e")
    eps = matrix(a["errors"], "errors", n_periods, n_obs, "n_periods x n_obs")
    sf = vector(a["sf0"], "sf0", n_s, "n_s") if "sf0" in a else np.zeros(n_s)
    ss = vector(a["ss0"], "ss0", n_s, "n_s") if "ss0" in a else np.zeros(n_s)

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
