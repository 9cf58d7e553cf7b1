"""pflik: the log-likelihood of a nonlinear state-space model by a bootstrap
particle filter, exact to the last bit and fast.

The model (see the project's README for the full description)::

    x_t = trans_const + trans_matrix x_{t-1} + shock_loading e_t,     e_t ~ N(0, I)
    c_t(k) = quad_const(k) + quad_linear(k, :) z + z' H_k z,          z = (c_{t-1}; x_t)
    y_t = obs_const + obs_loading (c_t; x_t) + eps_t,   eps_t(i) ~ N(0, obs_noise_scale(i, i)^2)

A model and its data travel as one packed vector of float64 (a header of
six counts, then twelve column-major blocks), the same vector the Octave
module ``pflik.mex`` and the command-line runner ``pflik-cli`` take, and
every entry point gives the same bits as they do.

Functions:
    pack(**fields)             the packed vector of a model given as arrays
    unpack(v)                  the counts and arrays of a packed vector
    loglik(v)                  the n_periods contributions of one vector
    diagnose(v)                the same with the effective sample size and the
                               filtered means and standard deviations
    loglik_many(vectors)       many vectors on all cores, one vector a thread
    distributed.loglik_map(client, vectors)
                               the same over a Dask cluster (imports dask)

Example::

    >>> import numpy as np, pflik
    >>> v = pflik.pack(seed=7, n_particles=500,
    ...                trans_const=[0.0], trans_matrix=[[0.9]], shock_loading=[[0.5]],
    ...                obs_const=[0.0], obs_loading=[[1.0]], obs_noise_scale=[[0.3]],
    ...                quad_const=[], quad_linear=np.zeros((0, 1)), quad_hessian=np.zeros((1, 0)),
    ...                observations=[0.1, -0.2, 0.4], init_mean=[0.0], init_chol=[[1.0]])
    >>> pflik.loglik(v).shape
    (3,)

Every call reseeds its own random stream from the vector's seed and keeps
no state, so equal inputs give equal outputs and calls from several Python
threads run in parallel (the GIL is released while the filter runs).
Refused inputs raise :class:`pflik.Error`, a ``ValueError`` whose
``identifier`` is the library's (``"pflik:shortInput"``, ...).
"""

from __future__ import annotations

import math
import operator
import os
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._errors import Error
from . import _core

__version__ = "0.1.0"

__all__ = [
    "Diagnostics",
    "Error",
    "FIELDS",
    "diagnose",
    "loglik",
    "loglik_many",
    "pack",
    "unpack",
    "usable_cores",
]

#: The fields of a model, in the order of the packed vector.
FIELDS: Tuple[str, ...] = (
    "seed", "n_particles",
    "trans_const", "trans_matrix", "shock_loading",
    "obs_const", "obs_loading", "obs_noise_scale",
    "quad_const", "quad_linear", "quad_hessian",
    "observations", "init_mean", "init_chol",
)

# The blocks that are column vectors; unpack gives them as 1-D arrays.
_VECTOR_BLOCKS = frozenset(("trans_const", "obs_const", "quad_const", "init_mean"))
_INT32_MIN = -2147483648
_INT32_MAX = 2147483647
_PATHS = ("auto", "plain", "baseline", "avx2", "avx512")

FloatArray = npt.NDArray[np.float64]


def usable_cores() -> int:
    """The number of cores this process may run on.

    ``len(os.sched_getaffinity(0))`` where the system has it (it honours
    ``taskset`` and container CPU sets), else ``os.cpu_count()``, at least 1.
    This is the default thread count of :func:`loglik_many`.
    """
    try:
        n = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        n = os.cpu_count() or 1
    return max(1, n)


# --- converting inputs --------------------------------------------------------

def _as_vector(v: Any, what: str = "v") -> FloatArray:
    """v as a 1-D float64 array: the object itself when it is a float64
    vector (the compiled part copies it only when it is strided or
    unaligned), else a converted copy. Refuses what is not real numbers
    (TypeError) and what is not one-dimensional (ValueError)."""
    if type(v) is np.ndarray and v.dtype == np.float64 and v.ndim == 1:
        return v
    if isinstance(v, (str, bytes)):
        raise TypeError("%s must be a 1-D array of real numbers, got %s" % (what, type(v).__name__))
    try:
        a = np.asarray(v)
    except (ValueError, TypeError) as exc:
        raise ValueError("%s must be a 1-D array of real numbers; NumPy cannot read it as "
                         "an array: %s" % (what, exc)) from None
    if a.dtype.kind not in "iuf":
        raise TypeError("%s must hold real numbers (floats or integers), got an array of dtype %s"
                        % (what, a.dtype))
    if a.ndim != 1:
        raise ValueError("%s must be a 1-D array (one packed vector), got an array of shape %s"
                         % (what, a.shape))
    if a.dtype != np.float64:
        a = a.astype(np.float64)
    return a


def _as_vector_list(vectors: Any) -> List[FloatArray]:
    """The vectors of a sequence of 1-D arrays, or the columns of a 2-D array."""
    if isinstance(vectors, np.ndarray) and not (vectors.ndim == 1 and vectors.dtype == object):
        if vectors.ndim != 2:
            raise ValueError("an array of vectors must be 2-D, one packed vector per column, "
                             "got an array of shape %s" % (vectors.shape,))
        if vectors.dtype.kind not in "iuf":
            raise TypeError("vectors must hold real numbers, got an array of dtype %s"
                            % vectors.dtype)
        columns = np.asfortranarray(vectors, dtype=np.float64)
        return [columns[:, j] for j in range(columns.shape[1])]
    if isinstance(vectors, (str, bytes, Mapping)):
        raise TypeError("vectors must be a sequence of 1-D arrays or a 2-D array, got %s"
                        % type(vectors).__name__)
    try:
        items = list(vectors)
    except TypeError:
        raise TypeError("vectors must be a sequence of 1-D arrays or a 2-D array, got %s"
                        % type(vectors).__name__) from None
    return [_as_vector(x, "vectors[%d]" % i) for i, x in enumerate(items)]


def _positive_integer(value: Any, name: str) -> int:
    """value as an int of at least 1; TypeError or ValueError naming `name`."""
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, got %s" % (name, type(value).__name__)) from None
    if n < 1:
        raise ValueError("%s must be at least 1, got %d" % (name, n))
    return n


def _check_threads(threads: Any) -> int:
    return _positive_integer(threads, "threads")


def _check_path(path: Any) -> str:
    if path not in _PATHS:
        raise ValueError("path must be one of %s, got %r" % (", ".join(map(repr, _PATHS)), path))
    return path


# --- the filter ---------------------------------------------------------------

def loglik(v: npt.ArrayLike, *, threads: int = 1, path: str = "auto") -> FloatArray:
    """Per-period log-likelihood contributions of one packed vector.

    Args:
        v: the packed vector, any 1-D array-like of real numbers (a float64
            NumPy vector is used in place, anything else is converted to
            one). Elements past the length the header requires are ignored.
        threads: threads that share each period's per-particle work (the
            draws and sums stay in order on the calling thread, so every
            count gives the same bits). 1 by default, as in the Octave
            module; to run many vectors, prefer :func:`loglik_many`.
        path: ``"auto"`` (the widest batched kernels this CPU runs),
            ``"plain"`` (the scalar reference), ``"baseline"``, ``"avx2"``
            or ``"avx512"``; every path gives the same bits.

    Returns:
        A new float64 array of length n_periods: ``ll[t]`` is the log of the
        mean, over the particles, of the density of period t's observations.
        Bit-identical to ``pflik-cli`` and the Octave module.

    Raises:
        TypeError: v holds something other than real numbers (complex,
            bool, strings, objects), or threads is not an integer.
        ValueError: v is not one-dimensional, threads < 1, unknown path.
        pflik.Error: the library refuses the vector; ``identifier`` is one
            of ``pflik:shortInput``, ``pflik:badHeader``,
            ``pflik:negativeCount``, ``pflik:noParticles``,
            ``pflik:outOfMemory`` (or ``pflik:unsupportedPath``).

    The GIL is released while the filter runs.
    """
    return _core.loglik(_as_vector(v), _check_threads(threads), _check_path(path))


class Diagnostics(NamedTuple):
    """What :func:`diagnose` returns: the contributions and, per period, the
    numbers that tell whether the filter can be trusted.

    With w_j the normalised weights of period t before resampling and
    x(r, j) row r of particle j after propagation (the quadratic block
    first, then the states):

    Attributes:
        loglik: float64 (n_periods,), bit-identical to :func:`loglik`.
        ess: float64 (n_periods,), 1 / sum_j w_j^2, the effective sample
            size (between 1 and n_particles; NaN where loglik is NaN).
        mean: float64 (n_periods, n_vars), sum_j w_j x(r, j): the filtered
            mean of (c_t, x_t) given y_1..y_t; row t is period t.
        std: float64 (n_periods, n_vars), sqrt(sum_j w_j (x(r, j) -
            mean)^2), the filtered standard deviation.
        n_particles: the number of particles.
    """

    loglik: FloatArray
    ess: FloatArray
    mean: FloatArray
    std: FloatArray
    n_particles: int


def diagnose(v: npt.ArrayLike, *, threads: int = 1, path: str = "auto") -> Diagnostics:
    """Per-period log-likelihood contributions with the filter's diagnostics.

    Takes the same arguments and raises the same errors as :func:`loglik`.
    Every sum over the particles runs in increasing order, so all values are
    the same on every path and thread count; ``loglik`` is bit-identical to
    :func:`loglik` of the same vector. The GIL is released while the filter
    runs.

    Example::

        d = pflik.diagnose(v)
        bad = d.ess < 0.1 * d.n_particles     # periods where the filter degenerates
    """
    vector = _as_vector(v)
    ll, ess, mean, std = _core.diagnose(vector, _check_threads(threads), _check_path(path))
    return Diagnostics(ll, ess, mean, std, int(vector[1]) if vector.size > 1 else 0)


def loglik_many(vectors: Union[Sequence[npt.ArrayLike], npt.ArrayLike], *,
                threads: Optional[int] = None, path: str = "auto") -> List[FloatArray]:
    """Per-period log-likelihoods of many packed vectors, on many threads.

    Args:
        vectors: a sequence of packed vectors (each as :func:`loglik`
            takes it; they may differ in shape), or a 2-D array whose
            columns are the vectors.
        threads: how many threads to spread the vectors over; each vector
            is filtered whole on one thread. Default: :func:`usable_cores`.
        path: as for :func:`loglik`.

    Returns:
        A list with one float64 array per vector, in input order, each
        bit-identical to ``loglik(vectors[i])``.

    Raises:
        TypeError, ValueError: as for :func:`loglik`; the message names the
            offending vector (``vectors[3] must ...``).
        pflik.Error: a vector the library refuses. Every vector is checked
            before any is filtered; the first bad one raises, with its
            position as the error's ``index`` and the message starting with
            ``"vectors[index]: "``.

    The GIL is released while the vectors are filtered.
    """
    n = usable_cores() if threads is None else _check_threads(threads)
    return _core.loglik_many(_as_vector_list(vectors), n, _check_path(path))


# --- packing --------------------------------------------------------------------

def _a(text: str) -> str:
    return ("an " if text[:1] in "aeiou" else "a ") + text


def _describe(x: Any, a: Optional[np.ndarray]) -> str:
    if isinstance(x, np.ndarray):
        return _a("%s array of shape %s" % (x.dtype, x.shape))
    if a is None:
        return _a("%s that is not a rectangular array of numbers" % type(x).__name__)
    if a.ndim == 0:
        return "a value of type %s" % type(x).__name__
    return _a("%s of %s values, shape %s" % (type(x).__name__, a.dtype, a.shape))


def _real_array(x: Any, name: str) -> FloatArray:
    """The field as a float64 array, or pflik:pack:badValue."""
    if type(x) is int:  # Python ints past int64 would become object arrays
        try:
            x = float(x)
        except OverflowError:
            x = math.inf if x > 0 else -math.inf
    try:
        a = np.asarray(x)
    except (ValueError, TypeError):
        a = None
    if a is None or a.dtype.kind not in "iuf":
        raise Error("%s must be a real numeric array, got %s" % (name, _describe(x, a)),
                    "pflik:pack:badValue")
    return a.astype(np.float64, copy=False)


def _shape_text(a: np.ndarray) -> str:
    if a.ndim == 0:
        return "a scalar"
    if a.ndim == 1:
        return "a 1-D array of length %d" % a.shape[0]
    return " x ".join(str(d) for d in a.shape)


def _integer_scalar(a: np.ndarray, name: str, lowest: int) -> int:
    ok = a.size == 1
    if ok:
        x = float(a.reshape(-1)[0])
        ok = math.isfinite(x) and x == math.trunc(x) and lowest <= x <= _INT32_MAX
    if not ok:
        got = "%.17g" % float(a.reshape(-1)[0]) if a.size == 1 else "an array of shape %s" % (a.shape,)
        raise Error("%s must be one integer from %d to %d, got %s" % (name, lowest, _INT32_MAX, got),
                    "pflik:pack:badValue")
    return int(x)


def _column_length(a: np.ndarray, name: str, count: str) -> int:
    """Length of a column vector field: a scalar, a 1-D array or an n x 1
    array; any empty array counts as length 0."""
    if a.size == 0:
        return 0
    if a.ndim <= 1:
        return a.size
    if a.ndim == 2 and a.shape[1] == 1:
        return a.shape[0]
    raise Error("%s must be a column vector (%s x 1), got %s" % (name, count, _shape_text(a)),
                "pflik:pack:badShape")


def _periods(a: np.ndarray, n_obs: int) -> int:
    """n_periods from observations: the rows of a 2-D array; a 1-D array
    (or a scalar) is one series when n_obs is 1; an empty array is none."""
    if a.ndim == 2:
        return a.shape[0]
    if a.size == 0:
        return 0
    if a.ndim <= 1 and n_obs == 1:
        return a.size
    raise Error("observations must be n_periods x %d (n_periods x n_obs), got %s"
                % (n_obs, _shape_text(a)), "pflik:pack:badShape")


def _fits(a: np.ndarray, rows: int, cols: int) -> bool:
    """Whether a is a rows x cols array: 2-D exactly that shape, or, for a
    vector shape (rows or cols 1), 1-D of its length or a scalar for 1 x 1;
    any empty array where the shape has no elements."""
    if rows * cols == 0 and a.size == 0:
        return True
    if a.ndim == 2:
        return a.shape == (rows, cols)
    if a.ndim == 1:
        return (rows == 1 or cols == 1) and a.shape[0] == rows * cols
    if a.ndim == 0:
        return rows == 1 and cols == 1
    return False


def _block_shapes(n_states: int, n_quad: int, n_obs: int, n_periods: int
                  ) -> List[Tuple[str, Tuple[int, int], str]]:
    """(name, (rows, cols), symbolic shape) of the twelve blocks in order."""
    ns, nq, no, nt = n_states, n_quad, n_obs, n_periods
    nv = ns + nq
    return [
        ("trans_const", (ns, 1), "n_states x 1"),
        ("trans_matrix", (ns, ns), "n_states x n_states"),
        ("shock_loading", (ns, ns), "n_states x n_states"),
        ("obs_const", (no, 1), "n_obs x 1"),
        ("obs_loading", (no, nv), "n_obs x n_vars"),
        ("obs_noise_scale", (no, no), "n_obs x n_obs"),
        ("quad_const", (nq, 1), "n_quad x 1"),
        ("quad_linear", (nq, nv), "n_quad x n_vars"),
        ("quad_hessian", (nv, nv * nq), "n_vars x (n_vars*n_quad)"),
        ("observations", (nt, no), "n_periods x n_obs"),
        ("init_mean", (ns, 1), "n_states x 1"),
        ("init_chol", (ns, ns), "n_states x n_states"),
    ]


def pack(model: Optional[Mapping[str, Any]] = None, /, **fields: Any) -> FloatArray:
    """The packed input vector of a model given as arrays.

    Call it with the fields as keywords, ``pack(seed=7, n_particles=500,
    trans_const=..., ...)``, or with one mapping, ``pack(m)``; keywords given
    beside a mapping replace its entries (``pack(m, seed=8)``). Other keys
    are ignored, so ``pack(**unpack(v))`` works.

    Fields (n_vars = n_states + n_quad; the counts come from the shapes):

    ===============  ==========================  ==========================
    field            shape                       defines
    ===============  ==========================  ==========================
    seed             one integer, 32-bit
    n_particles      one integer, 0 .. 2^31-1
    trans_const      n_states                    n_states
    trans_matrix     n_states x n_states
    shock_loading    n_states x n_states
    obs_const        n_obs                       n_obs
    obs_loading      n_obs x n_vars
    obs_noise_scale  n_obs x n_obs (diagonal: standard deviations)
    quad_const       n_quad                      n_quad
    quad_linear      n_quad x n_vars
    quad_hessian     n_vars x (n_vars*n_quad)    (blocks H_k side by side)
    observations     n_periods x n_obs           n_periods (its rows)
    init_mean        n_states
    init_chol        n_states x n_states
    ===============  ==========================  ==========================

    Vectors may be 1-D arrays, scalars (length 1) or n x 1 arrays; matrices
    are 2-D arrays in their natural shape (a 1-D array is accepted where the
    matrix has one row or one column; observations of a single series may
    be 1-D). Each array is packed column-major. A block with no elements may
    be any empty array (``[]``, ``np.zeros((0, 1))``, ...). Integer and
    float arrays of any width are converted to float64.

    Returns:
        The packed vector, a 1-D float64 array:
        ``[seed, n_particles, n_states, n_quad, n_obs, n_periods,
        trans_const, trans_matrix (column-major), ..., init_chol]``.

    Raises:
        pflik.Error: with the identifiers of the Octave helper
            ``pflik_pack``: ``pflik:pack:badInput`` (the positional argument
            is not a mapping), ``pflik:pack:missingField`` (a field is
            missing), ``pflik:pack:badValue`` (not real numbers, or seed /
            n_particles not an integer in range), ``pflik:pack:badShape``
            (the message names the field, the expected and the given shape,
            e.g. ``obs_loading must be 2 x 3 (n_obs x n_vars), got 3 x 2``).
    """
    if model is not None and not isinstance(model, Mapping):
        raise Error("pflik.pack expects one mapping of model arrays (or keyword arguments), "
                    "got %s" % type(model).__name__, "pflik:pack:badInput")
    m: Dict[str, Any] = dict(model) if model is not None else {}
    m.update(fields)
    for name in FIELDS:
        if name not in m:
            raise Error("the model has no field %s" % name, "pflik:pack:missingField")
    a = {name: _real_array(m[name], name) for name in FIELDS}

    seed = _integer_scalar(a["seed"], "seed", _INT32_MIN)
    n_particles = _integer_scalar(a["n_particles"], "n_particles", 0)
    n_states = _column_length(a["trans_const"], "trans_const", "n_states")
    n_obs = _column_length(a["obs_const"], "obs_const", "n_obs")
    n_quad = _column_length(a["quad_const"], "quad_const", "n_quad")
    n_periods = _periods(a["observations"], n_obs)

    parts = [np.array([seed, n_particles, n_states, n_quad, n_obs, n_periods], dtype=np.float64)]
    for name, (rows, cols), symbolic in _block_shapes(n_states, n_quad, n_obs, n_periods):
        x = a[name]
        if not _fits(x, rows, cols):
            raise Error("%s must be %d x %d (%s), got %s" % (name, rows, cols, symbolic,
                                                              _shape_text(x)),
                        "pflik:pack:badShape")
        parts.append(x.reshape(-1, order="F"))
    return np.concatenate(parts)


def unpack(v: npt.ArrayLike) -> Dict[str, Any]:
    """The counts and the arrays of a packed vector, in their shapes.

    Args:
        v: a packed vector, as :func:`loglik` takes it.

    Returns:
        A dict with the counts ``seed, n_particles, n_states, n_quad,
        n_vars, n_obs, n_periods`` (ints; header values truncated toward
        zero, as the filter reads them) and the twelve blocks as new float64
        arrays: ``trans_const, obs_const, quad_const, init_mean`` 1-D, the
        others 2-D in their natural shape (``observations`` is n_periods x
        n_obs). ``pack(**unpack(v))`` gives back the first required-length
        elements of v, with the header truncated.

    Raises:
        TypeError, ValueError, pflik.Error: as :func:`loglik` does for the
            same vector.
    """
    a = _as_vector(v)
    counts, offsets = _core.unpack(a)
    out: Dict[str, Any] = dict(counts)
    shapes = _block_shapes(counts["n_states"], counts["n_quad"], counts["n_obs"],
                           counts["n_periods"])
    for (name, (rows, cols), _), start in zip(shapes, offsets):
        block = a[start:start + rows * cols].reshape((cols, rows)).T
        if name in _VECTOR_BLOCKS:
            block = block.reshape(rows)
        out[name] = np.array(block, dtype=np.float64, order="C")
    return out
