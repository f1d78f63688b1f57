"""The exception raised for the library's failures, and its codes."""

import enum
import sys

if sys.version_info >= (3, 11):
    from enum import StrEnum as _StrEnum
else:

    class _StrEnum(str, enum.Enum):
        def __str__(self):
            return self.value


class ErrorCode(_StrEnum):
    """Why the library failed: one member per failure.

    Members are strings equal to their names, so ``e.code == "truncated"`` and
    ``e.code is ErrorCode.truncated`` both hold.
    """

    ok = "ok"
    badHeader = "badHeader"
    badOption = "badOption"
    badSize = "badSize"
    tooBig = "tooBig"
    truncated = "truncated"
    trailingData = "trailingData"
    inputChanged = "inputChanged"
    outOfMemory = "outOfMemory"
    memoryLimit = "memoryLimit"
    cancelled = "cancelled"
    readFailed = "readFailed"
    writeFailed = "writeFailed"
    bufferTooSmall = "bufferTooSmall"
    notAFrame = "notAFrame"
    plainStream = "plainStream"
    unsupportedVersion = "unsupportedVersion"
    unknownCodec = "unknownCodec"
    damagedHeader = "damagedHeader"
    checksumMismatch = "checksumMismatch"
    badParameter = "badParameter"
    notSeekable = "notSeekable"
    misuse = "misuse"


class OrnikError(Exception):
    """A failure of the library: damaged, truncated or foreign data, a memory
    limit, a failed read or write.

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


# Shown, and pickled, under the package's name.
ErrorCode.__module__ = OrnikError.__module__ = "ornik"
