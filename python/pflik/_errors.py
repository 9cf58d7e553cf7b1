"""The exception of the pflik package (its own module, so that the compiled
part can look the class up while the package is still being imported)."""

from __future__ import annotations

from typing import Optional, Tuple

__all__ = ["Error"]


class Error(ValueError):
    """An input that pflik refuses.

    Attributes:
        identifier: the library's identifier of the reason, as the Octave
            module and the command-line runner report it, e.g.
            ``"pflik:shortInput"``, ``"pflik:noParticles"`` or, from
            :func:`pflik.pack`, ``"pflik:pack:badShape"``.
        message: the library's message, naming the values that failed
            (``str(error)`` is the same text).
        index: for :func:`pflik.loglik_many` and
            :func:`pflik.distributed.loglik_map`, the position of the
            offending vector in the input (the message then starts with
            ``"vectors[index]: "``); ``None`` otherwise.
    """

    identifier: str
    message: str
    index: Optional[int]

    def __init__(self, message: str, identifier: str, index: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.identifier = identifier
        self.index = index

    def __reduce__(self) -> Tuple[type, Tuple[str, str, Optional[int]]]:
        # Errors travel between processes (Dask workers) by pickling; the
        # default would call Error(message) and lose the identifier.
        return (type(self), (self.message, self.identifier, self.index))

    def __repr__(self) -> str:
        return "%s(%r, %r)" % (type(self).__name__, self.message, self.identifier)
