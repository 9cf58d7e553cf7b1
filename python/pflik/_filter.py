"""The filter: loglik, diagnose and loglik_many over the compiled part, and
the number of cores they run on by default."""

from __future__ import annotations

from typing import List, NamedTuple, Optional, Sequence, Union

import numpy.typing as npt

from . import _core
from ._convert import FloatArray, as_vector, as_vector_list, thread_count

__all__ = ["Diagnostics", "diagnose", "loglik", "loglik_many", "usable_cores"]


def usable_cores() -> int:
    """The number of cores this process may run on.

    The size of its affinity mask on Linux and Windows (it honours
    ``taskset`` and container CPU sets), else what the system reports, at
    least 1: the library's count, the one ``threads=0`` stands for in every
    function of pflik. This is the default thread count of
    :func:`loglik_many`.
    """
    return _core.usable_cores()


def loglik(v: npt.ArrayLike, *, threads: int = 1, path: str = "auto") -> FloatArray:
    """Per-period log-likelihood contributions of one packed vector.

    Args:
        v: the packed vector, any 1-D array-like of real numbers (a float64
            NumPy vector is used in place, anything else is converted to
            one). Elements past the length the header requires are ignored.
        threads: threads that share each period's per-particle work (the
            draws and sums stay in order on the calling thread, so every
            count gives the same bits). 1 by default, as in the Octave
            module; 0 for every usable core (:func:`usable_cores`). To run
            many vectors, prefer :func:`loglik_many`.
        path: ``"auto"`` (the widest batched kernels this CPU runs),
            ``"plain"`` (the scalar reference), ``"baseline"``, ``"avx2"``
            or ``"avx512"``; every path gives the same bits.

    Returns:
        A new float64 array of length n_periods: ``ll[t]`` is the log of the
        mean, over the particles, of the density of period t's observations.
        Bit-identical to ``pflik-cli`` and the Octave module.

    Raises:
        TypeError: v holds something other than real numbers (complex,
            bool, strings, objects), or threads is not an integer (a bool
            or a float is not).
        ValueError: v is not one-dimensional, threads < 0, unknown path.
        pflik.Error: the library refuses the vector; ``identifier`` is one
            of ``pflik:shortInput``, ``pflik:badHeader``,
            ``pflik:negativeCount``, ``pflik:noParticles``,
            ``pflik:outOfMemory`` (or ``pflik:unsupportedPath``).

    The GIL is released while the filter runs.
    """
    return _core.loglik(as_vector(v), thread_count(threads), path)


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
    return Diagnostics(*_core.diagnose(as_vector(v), thread_count(threads), path))


def loglik_many(vectors: Union[Sequence[npt.ArrayLike], npt.ArrayLike], *,
                threads: Optional[int] = None, path: str = "auto") -> List[FloatArray]:
    """Per-period log-likelihoods of many packed vectors, on many threads.

    Args:
        vectors: a sequence of packed vectors (each as :func:`loglik`
            takes it; they may differ in shape), or a 2-D array whose
            columns are the vectors.
        threads: how many threads to spread the vectors over; each vector
            is filtered whole on one thread. Default (None, as 0):
            :func:`usable_cores`.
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
    n = 0 if threads is None else thread_count(threads)
    return _core.loglik_many(as_vector_list(vectors), n, path)
