"""Turning what callers pass into what the compiled part takes: 1-D float64
vectors, lists of them, the uniforms of a call, and whole-number options."""

from __future__ import annotations

import operator
from typing import Any, List, Mapping, Optional

import numpy as np
import numpy.typing as npt

from ._errors import Error

__all__ = ["FloatArray", "as_uniforms", "as_uniforms_list", "as_vector", "as_vector_list",
           "thread_count", "whole_number"]

FloatArray = npt.NDArray[np.float64]


def as_vector(v: Any, what: str = "v") -> FloatArray:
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


def as_vector_list(vectors: Any) -> List[FloatArray]:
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
    return [as_vector(x, "vectors[%d]" % i) for i, x in enumerate(items)]


BAD_UNIFORMS = "pflik:badUniforms"


def _uniforms_error(text: str, index: Optional[int]) -> Error:
    """pflik.Error("pflik:badUniforms"); for element `index` of
    loglik_many, with its position and the message prefix of the vectors'
    errors."""
    if index is not None:
        text = "vectors[%d]: %s" % (index, text)
    return Error(text, BAD_UNIFORMS, index)


def as_uniforms(u: Any, what: str = "uniforms", index: Optional[int] = None) -> FloatArray:
    """The uniforms of one call as a 1-D float64 array, converted as
    :func:`as_vector` converts a packed vector: real numbers (floats or
    integers) in any array-like, one-dimensional. Everything else (complex,
    bool, objects, strings, None, a scalar, a matrix, even of one row or
    column) is refused with pflik.Error("pflik:badUniforms"), as the
    library refuses a wrong length or a value outside (0, 1)."""
    if type(u) is np.ndarray and u.dtype == np.float64 and u.ndim == 1:
        return u
    if u is None or isinstance(u, (str, bytes)):
        raise _uniforms_error("%s must be a 1-D array of real numbers, got %s"
                              % (what, type(u).__name__), index)
    try:
        a = np.asarray(u)
    except (ValueError, TypeError) as exc:
        raise _uniforms_error("%s must be a 1-D array of real numbers; NumPy cannot read it "
                              "as an array: %s" % (what, exc), index) from None
    if a.dtype.kind not in "iuf":
        raise _uniforms_error("%s must hold real numbers (floats or integers), got an array "
                              "of dtype %s" % (what, a.dtype), index)
    if a.ndim != 1:
        raise _uniforms_error("%s must be a 1-D array (one value per draw), got an array of "
                              "shape %s" % (what, a.shape), index)
    if a.dtype != np.float64:
        a = a.astype(np.float64)
    return a


def as_uniforms_list(uniforms: Any, n: int) -> List[FloatArray]:
    """loglik_many's uniforms for n vectors: a sequence of n uniform
    vectors, or a 2-D array with one per column (as the vectors may come).
    A container of another kind or length is refused with
    pflik.Error("pflik:badUniforms") and no index; a refused element i,
    with index i."""
    if isinstance(uniforms, np.ndarray) and not (uniforms.ndim == 1 and uniforms.dtype == object):
        if uniforms.ndim != 2:
            raise _uniforms_error("uniforms must be a sequence of 1-D arrays, one per vector, "
                                  "or a 2-D array with one per column, got an array of shape %s"
                                  % (uniforms.shape,), None)
        if uniforms.dtype.kind not in "iuf":
            raise _uniforms_error("uniforms must hold real numbers, got an array of dtype %s"
                                  % uniforms.dtype, None)
        columns = np.asfortranarray(uniforms, dtype=np.float64)
        items: List[Any] = [columns[:, j] for j in range(columns.shape[1])]
    elif isinstance(uniforms, (str, bytes, Mapping)):
        raise _uniforms_error("uniforms must be a sequence of 1-D arrays, one per vector, got %s"
                              % type(uniforms).__name__, None)
    else:
        try:
            items = list(uniforms)
        except TypeError:
            raise _uniforms_error("uniforms must be a sequence of 1-D arrays, one per vector, "
                                  "got %s" % type(uniforms).__name__, None) from None
    if len(items) != n:
        raise _uniforms_error("uniforms holds %d vectors of uniforms for %d packed vectors; it "
                              "must hold one per vector" % (len(items), n), None)
    return [as_uniforms(x, "uniforms[%d]" % i, i) for i, x in enumerate(items)]


def whole_number(value: Any, name: str, lowest: int) -> int:
    """value as an int of at least `lowest`: a Python or NumPy integer, not
    a bool and not a float, however whole (TypeError naming `name`); below
    `lowest`, ValueError."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("%s must be an integer, got %s" % (name, type(value).__name__))
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, got %s" % (name, type(value).__name__)) from None
    if n < lowest:
        raise ValueError("%s must be at least %d, got %d" % (name, lowest, n))
    return n


def thread_count(threads: Any) -> int:
    """The threads option of the filter functions: a whole number, 0 for
    every usable core (the compiled part resolves it), otherwise the count."""
    return whole_number(threads, "threads", 0)
