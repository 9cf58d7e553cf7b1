"""Turning what callers pass into what the compiled part takes: 1-D float64
vectors, lists of them, and whole-number options."""

from __future__ import annotations

import operator
from typing import Any, List, Mapping

import numpy as np
import numpy.typing as npt

__all__ = ["FloatArray", "as_vector", "as_vector_list", "thread_count", "whole_number"]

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
