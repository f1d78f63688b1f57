import builtins
import enum
import io
import os
from collections.abc import Iterable
from typing import IO, Any, BinaryIO, Literal, overload

from _typeshed import ReadableBuffer as _Buffer
from _typeshed import WriteableBuffer as _WritableBuffer

__all__ = [
    "BlockInfo",
    "CODECS",
    "Compressor",
    "DEFAULT_BLOCK_SIZE",
    "DEFAULT_RESTORE_LIMIT",
    "DEFAULT_WINDOW_LOG",
    "NO_MEMORY_LIMIT",
    "Decompressor",
    "ErrorCode",
    "FrameInfo",
    "MAX_BLOCK_SIZE",
    "MAX_WINDOW_LOG",
    "MIN_BLOCK_SIZE",
    "MIN_WINDOW_LOG",
    "OrnikError",
    "OrnikFile",
    "OrnikParameterError",
    "OrnikTruncatedError",
    "STAGES",
    "compress",
    "compress_plain",
    "decompress",
    "decompress_plain",
    "open",
    "skippable_frame",
]

__version__: str
CODECS: tuple[_Codec, ...]
MIN_BLOCK_SIZE: int
MAX_BLOCK_SIZE: int
DEFAULT_BLOCK_SIZE: int
MIN_WINDOW_LOG: int
MAX_WINDOW_LOG: int
DEFAULT_WINDOW_LOG: int
STAGES: tuple[str, ...]
DEFAULT_RESTORE_LIMIT: int
NO_MEMORY_LIMIT: int

_Codec = Literal["ornik4", "ornik4b", "ornik5"]
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class ErrorCode(str, enum.Enum):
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
    code: ErrorCode
    system_error: int
    def __init__(self, message: str, code: ErrorCode | str = ..., system_error: int = ...) -> None: ...

class OrnikParameterError(OrnikError, ValueError): ...
class OrnikTruncatedError(OrnikError, EOFError): ...

class BlockInfo:
    @property
    def compressed_size(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def offset(self) -> int: ...
    @property
    def position(self) -> int: ...

class FrameInfo:
    @property
    def skippable(self) -> bool: ...
    @property
    def type(self) -> int: ...
    @property
    def codec(self) -> _Codec: ...
    @property
    def memory_option(self) -> int: ...
    @property
    def level(self) -> int: ...  # the old name of memory_option
    @property
    def block_size(self) -> int: ...
    @property
    def window_log(self) -> int: ...
    @property
    def bent_references(self) -> bool: ...
    @property
    def coded_sections(self) -> bool: ...
    @property
    def stages(self) -> tuple[str, ...]: ...
    @property
    def position(self) -> int: ...
    @property
    def frame_size(self) -> int: ...
    @property
    def content_size(self) -> int: ...
    @property
    def content_checksum(self) -> int: ...
    @property
    def block_count(self) -> int: ...
    @property
    def blocks(self) -> builtins.list[BlockInfo]: ...

# Data first, then the memory option (None: 5), the rest by keyword in one
# order; level is the old name of memory_option (give one or the other).
def compress(
    data: _Buffer,
    memory_option: int | None = None,
    *,
    codec: _Codec = "ornik4",
    threads: int = 0,
    block_size: int | None = None,
    window_log: int | None = 0,
    bent_references: bool = False,
    coded_sections: bool = False,
    stages: str | Iterable[str] | None = None,
    memory_limit: int | None = None,
    level: int | None = None,
) -> bytes: ...
def decompress(data: _Buffer, *, threads: int = 0, memory_limit: int | None = None) -> bytes: ...
def compress_plain(
    data: _Buffer,
    memory_option: int | None = None,
    *,
    codec: _Codec,
    threads: int = 0,
    level: int | None = None,
) -> bytes: ...
def decompress_plain(data: _Buffer, *, codec: _Codec, memory_limit: int | None = None) -> bytes: ...
def skippable_frame(type: int, payload: _Buffer) -> bytes: ...
def list(file: _Buffer | str | os.PathLike[str] | BinaryIO) -> builtins.list[FrameInfo]: ...

class Compressor:
    def __init__(
        self,
        memory_option: int | None = None,
        *,
        codec: _Codec = "ornik4",
        threads: int = 0,
        block_size: int | None = None,
        window_log: int | None = 0,
        bent_references: bool = False,
        coded_sections: bool = False,
        stages: str | Iterable[str] | None = None,
        memory_limit: int | None = None,
        level: int | None = None,
    ) -> None: ...
    def compress(self, data: _Buffer) -> bytes: ...
    def flush(self) -> bytes: ...

class Decompressor:
    def __init__(self, *, threads: int = 0, memory_limit: int | None = None) -> None: ...
    def decompress(self, data: _Buffer, max_length: int = -1) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...

class OrnikFile(io.BufferedIOBase, IO[bytes]):  # type: ignore[misc]
    def __init__(
        self,
        file: _Path | BinaryIO,
        mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = "rb",
        *,
        codec: _Codec | None = None,
        memory_option: int | None = None,
        threads: int = 0,
        block_size: int | None = None,
        window_log: int | None = 0,
        bent_references: bool = False,
        coded_sections: bool = False,
        stages: str | Iterable[str] | None = None,
        memory_limit: int | None = None,
        level: int | None = None,
    ) -> None: ...
    @property
    def mode(self) -> Literal["rb", "wb"]: ...
    @property
    def name(self) -> Any: ...
    def read(self, size: int | None = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def readinto(self, b: _WritableBuffer) -> int: ...
    def readinto1(self, b: _WritableBuffer) -> int: ...
    def readline(self, size: int | None = -1) -> bytes: ...
    def peek(self, size: int = 0) -> bytes: ...
    def seek(self, offset: int, whence: int = 0) -> int: ...
    def tell(self) -> int: ...
    def write(self, data: _Buffer) -> int: ...

@overload
def open(
    file: _Path | BinaryIO,
    mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = "rb",
    memory_option: int | None = None,
    *,
    codec: _Codec | None = None,
    threads: int = 0,
    block_size: int | None = None,
    window_log: int | None = 0,
    bent_references: bool = False,
    coded_sections: bool = False,
    stages: str | Iterable[str] | None = None,
    memory_limit: int | None = None,
    encoding: None = None,
    errors: None = None,
    newline: None = None,
    level: int | None = None,
) -> OrnikFile: ...
@overload
def open(
    file: _Path | BinaryIO,
    mode: Literal["rt", "wt", "xt", "at"],
    memory_option: int | None = None,
    *,
    codec: _Codec | None = None,
    threads: int = 0,
    block_size: int | None = None,
    window_log: int | None = 0,
    bent_references: bool = False,
    coded_sections: bool = False,
    stages: str | Iterable[str] | None = None,
    memory_limit: int | None = None,
    encoding: str | None = None,
    errors: str | None = None,
    newline: str | None = None,
    level: int | None = None,
) -> io.TextIOWrapper: ...
