"""The exceptions raised for the library's failures, and their codes."""

import enum
import sys

from ._ornik import _error_codes

if sys.version_info >= (3, 11):
    from enum import StrEnum as _StrEnum
else:

    class _StrEnum(str, enum.Enum):
        def __str__(self):
            return self.value


# The library's own list, in its order.
ErrorCode = _StrEnum(
    "ErrorCode", [(name, name) for name in _error_codes], module="ornik", qualname="ErrorCode"
)
ErrorCode.__doc__ = """Why the library failed: one member per failure.

Members are strings equal to their names, so ``e.code == "truncated"`` and
``e.code is ErrorCode.truncated`` both hold.
"""


class OrnikError(Exception):
    """A failure of the library: damaged, truncated or foreign data, a memory
    limit, a failed read or write, an argument out of range.

    str(e) is the library's message (for example "Compressed data fails its
    check: block 3 at offset 201326592"); ``e.code`` is an ErrorCode, a string
    enum equal to the code's name; ``e.system_error`` is the errno of a failed
    read or write, else 0.
    """

    def __init__(self, message, code=ErrorCode.ok, system_error=0):
        super().__init__(message)
        self.code = ErrorCode(code)
        self.system_error = system_error

    def __reduce__(self):
        # Keep code and errno when pickled (a Dask worker sends exceptions back).
        return (type(self), (str(self), self.code.value, self.system_error))


class OrnikParameterError(OrnikError, ValueError):
    """An argument out of the range the library takes, refused before any
    coding: code badParameter (badOption for a memory option). It is a
    ValueError too, as Python's own modules raise for such arguments."""


class OrnikTruncatedError(OrnikError, EOFError):
    """Data that ends before its frame does: code truncated. It is an EOFError
    too, as a cut file read through lzma, bz2 or gzip raises."""


def _library_error(message, code, system_error, argument):
    """The exception for a failure the extension reports; `argument` when it
    came from checking the arguments."""
    if argument or code == "badParameter":
        kind = OrnikParameterError
    elif code == "truncated":
        kind = OrnikTruncatedError
    else:
        kind = OrnikError
    return kind(message, code, system_error)


# Shown, and pickled, under the package's name.
for _kind in (OrnikError, OrnikParameterError, OrnikTruncatedError):
    _kind.__module__ = "ornik"
del _kind
