"""pack and unpack: a model's arrays to its packed vector and back, with
the field and shape rules of the Octave helper pflik_pack."""

from __future__ import annotations

import math
from typing import Any, Dict, Iterator, Mapping, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _core
from ._convert import FloatArray, as_vector, masked_text
from ._errors import Error

__all__ = ["FIELDS", "pack", "unpack"]

# The twelve blocks in packing order as the library describes them:
# (name, rows, columns), each extent the name of the count that gives it
# ("1", "n_states", "n_quad", "n_vars", "n_obs", "n_periods" or a product
# such as "n_vars * n_quad").
_BLOCK_SHAPES: Tuple[Tuple[str, str, str], ...] = tuple(_core.block_shapes())

#: The fields of a model, in the order of the packed vector.
FIELDS: Tuple[str, ...] = ("seed", "n_particles") + tuple(name for name, _, _ in _BLOCK_SHAPES)

# The blocks that are column vectors; unpack gives them as 1-D arrays.
_VECTOR_BLOCKS = frozenset(name for name, _, columns in _BLOCK_SHAPES if columns == "1")
_INT32_MIN = -2147483648
_INT32_MAX = 2147483647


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
    """The field as a float64 array, or pflik:pack:badValue (also for a
    masked array, whose mask the packed vector could not carry)."""
    if isinstance(x, np.ma.MaskedArray):
        raise Error(masked_text(name), "pflik:pack:badValue")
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


def _count(n: int, a: np.ndarray, name: str, what: str) -> int:
    """n, a count the header stores, derived from field `name` (`what`
    says how: "elements (n_states)"); above the header's 32-bit range,
    pflik:pack:badShape naming the field, before any block is copied (a
    broadcast view or an array with an empty dimension can be that large
    without the memory its shape suggests)."""
    if n > _INT32_MAX:
        raise Error("%s must have at most %d %s, a 32-bit count of the header, got %s"
                    % (name, _INT32_MAX, what, _shape_text(a)), "pflik:pack:badShape")
    return n


def _column_length(a: np.ndarray, name: str, count: str) -> int:
    """Length of a column vector field: a scalar, a 1-D array or an n x 1
    array; any empty array counts as length 0. At most 2^31 - 1."""
    if a.size == 0:
        return 0
    if a.ndim <= 1:
        return _count(a.size, a, name, "elements (%s)" % count)
    if a.ndim == 2 and a.shape[1] == 1:
        return _count(a.shape[0], a, name, "elements (%s)" % count)
    raise Error("%s must be a column vector (%s x 1), got %s" % (name, count, _shape_text(a)),
                "pflik:pack:badShape")


def _periods(a: np.ndarray, n_obs: int) -> int:
    """n_periods from observations: the rows of a 2-D array; a 1-D array
    (or a scalar) is one series when n_obs is 1; an empty array is none.
    At most 2^31 - 1."""
    if a.ndim == 2:
        return _count(a.shape[0], a, "observations", "rows (n_periods)")
    if a.size == 0:
        return 0
    if a.ndim <= 1 and n_obs == 1:
        return _count(a.size, a, "observations", "rows (n_periods)")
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


def _extent(text: str, counts: Mapping[str, int]) -> int:
    """The value of an extent of the block table for these counts."""
    n = 1
    for factor in text.split("*"):
        factor = factor.strip()
        n *= 1 if factor == "1" else counts[factor]
    return n


def _extent_text(text: str) -> str:
    """An extent as the messages write it: a product without spaces and in
    parentheses ("(n_vars*n_quad)"), a count as it is."""
    return "(%s)" % text.replace(" ", "") if "*" in text else text


def _block_shapes(counts: Mapping[str, int]) -> Iterator[Tuple[str, Tuple[int, int], str]]:
    """(name, (rows, cols), symbolic shape) of the twelve blocks in order."""
    for name, rows, columns in _BLOCK_SHAPES:
        yield (name, (_extent(rows, counts), _extent(columns, counts)),
               "%s x %s" % (_extent_text(rows), _extent_text(columns)))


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
            missing), ``pflik:pack:badValue`` (not real numbers, a NumPy
            masked array, or seed / n_particles not an integer in range),
            ``pflik:pack:badShape`` (the message names the field, the
            expected and the given shape, e.g. ``obs_loading must be 2 x 3
            (n_obs x n_vars), got 3 x 2``; also a count the shapes give,
            n_states, n_quad, n_obs, n_periods or n_vars, above the
            header's 32-bit limit 2^31 - 1, such as the rows of
            ``observations=np.zeros((2**40, 0))``).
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
    if n_states + n_quad > _INT32_MAX:
        raise Error("trans_const and quad_const must have at most %d elements together "
                    "(n_vars = n_states + n_quad, a 32-bit count of the filter), got %d + %d"
                    % (_INT32_MAX, n_states, n_quad), "pflik:pack:badShape")

    parts = [np.array([seed, n_particles, n_states, n_quad, n_obs, n_periods], dtype=np.float64)]
    counts = dict(n_states=n_states, n_quad=n_quad, n_vars=n_states + n_quad, n_obs=n_obs,
                  n_periods=n_periods)
    for name, (rows, cols), symbolic in _block_shapes(counts):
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
            same vector, but for the memory of the filter: unpack acquires
            only the arrays it returns (copies of v's blocks), so a vector
            packed for a larger machine is described here and refused
            (``pflik:outOfMemory``) only by the filter. Counts whose layout
            needs more than 2^63 elements remain ``pflik:outOfMemory``, as
            no vector can hold them.
    """
    a = as_vector(v)
    counts, offsets = _core.unpack(a)
    out: Dict[str, Any] = dict(counts)
    for (name, (rows, cols), _), start in zip(_block_shapes(counts), offsets):
        block = a[start:start + rows * cols].reshape((cols, rows)).T
        if name in _VECTOR_BLOCKS:
            block = block.reshape(rows)
        out[name] = np.array(block, dtype=np.float64, order="C")
    return out
