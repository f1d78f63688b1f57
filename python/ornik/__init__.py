"""Lossless compression by bit-level context mixing, in the manner of lzma and bz2.

Frames (the everyday format, also written by the ``ornik`` command):

    data = ornik.compress(b"...", memory_option=5)
    ornik.decompress(data)
    with ornik.open("notes.txt.ornik", "wt") as f: f.write("text")
    ornik.list("notes.txt.ornik")     # frames and blocks, nothing decoded

A frame is checked throughout, names its codec and memory option (content
that ends within the first block takes the smallest option N, never above the
one given, with at most 2^(N+16) bytes, as the ``ornik`` command does), and cuts
its content into blocks coded and restored on every core. Frames joined
end to end form one valid file. Plain streams (no frame, no checksum, codec
to be remembered by the caller) go through compress_plain/decompress_plain.

Every call takes its data first, any contiguous buffer (bytes, bytearray,
memoryview, ...), then the memory option where it has one, which may also
come second as in ``zlib.compress(data, 9)``, and the rest by keyword, in
one order: codec, memory_option, threads, block_size, window_log,
bent_references, coded_sections, stages, memory_limit (``level`` is the old
name of memory_option). It releases the GIL while coding. Failures of the library raise OrnikError, whose ``code`` is
an ErrorCode; an argument out of range raises OrnikParameterError, an
OrnikError that is also a ValueError, with the code the library gives
(badParameter; badOption for a memory option); data that ends too soon
raises OrnikTruncatedError, also an EOFError; an argument of the wrong type
or a call that fits no form raises TypeError, in one line.

``from ornik import *`` brings the names of __all__, which leave out list
(it would hide the built-in list); open is there, as in lzma, bz2 and gzip.
"""

import builtins
import io
import os

from ._errors import ErrorCode, OrnikError, OrnikParameterError, OrnikTruncatedError
from ._ornik import (
    CODECS,
    DEFAULT_BLOCK_SIZE,
    DEFAULT_RESTORE_LIMIT,
    DEFAULT_WINDOW_LOG,
    NO_MEMORY_LIMIT,
    MAX_BLOCK_SIZE,
    MAX_WINDOW_LOG,
    MIN_BLOCK_SIZE,
    MIN_WINDOW_LOG,
    STAGES,
    BlockInfo,
    Compressor,
    Decompressor,
    FrameInfo,
    __version__,
    _FrameStream,
    _list_buffer,
    _list_descriptor,
    compress,
    compress_plain,
    decompress,
    decompress_plain,
    skippable_frame,
)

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
    # Not list: `from ornik import *` would hide the built-in. ornik.list it is.
    "open",
    "skippable_frame",
]

# Compressed bytes read from the underlying file at a time.
_READ_SIZE = 1 << 16


def _is_path(file):
    return isinstance(file, (str, bytes, os.PathLike))


def list(file):  # noqa: A001 (the name lzma-like modules would use)
    """Return the frames of a file, first to last, as a list of FrameInfo.

    file: a bytes-like object holding the frames; a path (str or
    os.PathLike); or a binary file object, listed from its current position
    to its end (positions are counted from there). A seekable file is left
    where it was; anything else is read to its end.

    Nothing is decoded: a seekable input is read backward through each
    frame's footer and index, anything else forward, header by header. Every
    header, index and footer is checked; a failure raises OrnikError.
    """
    if isinstance(file, (str, os.PathLike)):
        with builtins.open(file, "rb") as f:
            return _list_descriptor(f.fileno())
    if not hasattr(file, "read"):
        return _list_buffer(file)
    getbuffer = getattr(file, "getbuffer", None)
    if getbuffer is not None:  # io.BytesIO: list its memory in place
        start = file.tell()
        with getbuffer() as view:
            return _list_buffer(view[start:])
    if _is_plain_file(file) and _seekable(file):
        # The descriptor may stand ahead of the file object (its buffer):
        # list from the object's position, then put the descriptor back.
        fd = file.fileno()
        start = file.tell()
        behind = os.lseek(fd, 0, os.SEEK_CUR)
        os.lseek(fd, start, os.SEEK_SET)
        try:
            return _list_descriptor(fd)
        finally:
            os.lseek(fd, behind, os.SEEK_SET)
    return _list_buffer(file.read())


def _is_plain_file(file):
    """True when the object's bytes are those of its descriptor (not, say, a
    decompressing file whose fileno() is that of its compressed input)."""
    if isinstance(file, (io.BufferedReader, io.BufferedRandom)):
        file = file.raw
    return isinstance(file, io.FileIO)


def _seekable(file):
    try:
        return file.seekable()
    except (AttributeError, ValueError, OSError):
        return False


class _FrameReader(io.RawIOBase):
    """Restored bytes of every frame of a binary file, read in order."""

    def __init__(self, fp, threads, memory_limit):
        super().__init__()
        self._fp = fp
        self._threads = threads
        self._memory_limit = memory_limit
        self._start = fp.tell() if _seekable(fp) else None
        self._rewind_state()

    def _rewind_state(self):
        self._stream = _FrameStream(threads=self._threads, memory_limit=self._memory_limit)
        self._pending = memoryview(b"")
        self._fed = False
        self._at_end = False
        self._pos = 0

    def readable(self):
        return True

    def seekable(self):
        return self._start is not None

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as out:
            while not self._pending and not self._at_end:
                chunk = self._fp.read(_READ_SIZE)
                if chunk:
                    self._fed = True
                    self._pending = memoryview(self._stream.decompress(chunk))
                else:
                    self._at_end = True
                    # An empty file reads as empty, as with lzma and bz2.
                    if self._fed:
                        self._pending = memoryview(self._stream.finish())
            n = min(len(out), len(self._pending))
            out[:n] = self._pending[:n]
            self._pending = self._pending[n:]
            self._pos += n
            return n

    def tell(self):
        return self._pos

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            while self.read(io.DEFAULT_BUFFER_SIZE):
                pass
            target = self._pos + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < self._pos:
            if self._start is None:
                raise io.UnsupportedOperation("cannot seek backward: the file is not seekable")
            self._fp.seek(self._start)
            self._rewind_state()
        target = max(target, 0)
        while self._pos < target:
            if not self.read(min(io.DEFAULT_BUFFER_SIZE, target - self._pos)):
                break
        return self._pos


_READ, _WRITE = "r", "w"


class OrnikFile(io.BufferedIOBase):
    """A file of ornik frames, read or written as its restored content.

    OrnikFile(file, mode="rb", *, codec=None, memory_option=None, threads=0,
    block_size=None, window_log=0, bent_references=False, coded_sections=False,
    stages=None, memory_limit=None)

    file: a path (str, bytes or os.PathLike) or a binary file object.
    mode: "r"/"rb" reads every frame in turn (skippable frames skipped);
    "w"/"wb", "x"/"xb" write one new frame; "a"/"ab" append one new frame
    after what the file holds (joined frames are one valid file).
    codec, memory_option, threads, block_size, window_log, bent_references,
    coded_sections, stages, memory_limit: as for compress() when writing
    (None: its default; window_log 0 and stages None, no long-range
    references and no stages, and references exact in plain sections,
    unless asked for); threads and memory_limit
    as for decompress() when reading. level is the old name of
    memory_option. Bad arguments raise before any file is opened.

    Reading supports read, read1, readinto, readline, peek and seek (forward
    by reading; backward by restarting, if the file is seekable). Closing a
    file opened for writing finishes the frame. A file object passed in is
    not closed.
    """

    def __init__(
        self,
        file,
        mode="rb",
        *,
        codec=None,
        memory_option=None,
        threads=0,
        block_size=None,
        window_log=0,
        bent_references=False,
        coded_sections=False,
        stages=None,
        memory_limit=None,
        level=None,
    ):
        self._fp = None
        self._close_fp = False
        self._kind = None
        if mode in ("r", "rb"):
            kind, file_mode = _READ, "rb"
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            kind, file_mode = _WRITE, mode[0] + "b"
        else:
            raise ValueError(f"invalid mode: {mode!r}")
        # The arguments are checked before a file is opened or created.
        if kind == _WRITE:
            coding = {} if codec is None else {"codec": codec}
            compressor = Compressor(
                **coding,
                memory_option=memory_option,
                threads=threads,
                block_size=block_size,
                window_log=window_log,
                bent_references=bent_references,
                coded_sections=coded_sections,
                stages=stages,
                memory_limit=memory_limit,
                level=level,
            )
        else:
            _FrameStream(threads=threads, memory_limit=memory_limit)

        if _is_path(file):
            self._fp = builtins.open(file, file_mode)
            self._close_fp = True
        elif hasattr(file, "read" if kind == _READ else "write"):
            self._fp = file
        else:
            raise TypeError("file must be a str, bytes or os.PathLike object, or a file object")
        self._mode_name = "rb" if kind == _READ else "wb"
        if kind == _READ:
            raw = _FrameReader(self._fp, threads, memory_limit)
            self._buffer = io.BufferedReader(raw, buffer_size=io.DEFAULT_BUFFER_SIZE)
        else:
            self._compressor = compressor
            self._pos = 0
        self._kind = kind

    # ---- state

    @property
    def closed(self):
        """True once the file is closed."""
        return self._kind is None

    @property
    def mode(self):
        """'rb' or 'wb'."""
        return self._mode_name

    @property
    def name(self):
        """The name of the underlying file."""
        self._check_open()
        return self._fp.name

    def close(self):
        """Finish the frame (writing), and close the underlying file if it was
        opened here."""
        if self._kind is None:
            return
        try:
            if self._kind == _READ:
                self._buffer.close()
                self._buffer = None
            else:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._close_fp = False
                self._kind = None

    def fileno(self):
        """The descriptor of the underlying file."""
        self._check_open()
        return self._fp.fileno()

    def readable(self):
        self._check_open()
        return self._kind == _READ

    def writable(self):
        self._check_open()
        return self._kind == _WRITE

    def seekable(self):
        """True when reading a file that can be rewound (seeking forward
        always works)."""
        return self.readable() and self._buffer.seekable()

    def _check_open(self):
        if self._kind is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self):
        self._check_open()
        if self._kind != _READ:
            raise io.UnsupportedOperation("File not open for reading")

    def _check_writing(self):
        self._check_open()
        if self._kind != _WRITE:
            raise io.UnsupportedOperation("File not open for writing")

    # ---- reading

    def read(self, size=-1):
        """Read up to size restored bytes (all of them when size < 0)."""
        self._check_reading()
        return self._buffer.read(size)

    def read1(self, size=-1):
        """Read up to size bytes with at most one read of the underlying
        file; b'' at the end."""
        self._check_reading()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_reading()
        return self._buffer.readinto(b)

    def readinto1(self, b):
        self._check_reading()
        return self._buffer.readinto1(b)

    def readline(self, size=-1):
        """Read one line, up to size bytes."""
        self._check_reading()
        return self._buffer.readline(size)

    def peek(self, size=0):
        """Return buffered bytes without advancing (at least one unless at
        the end)."""
        self._check_reading()
        return self._buffer.peek(size)

    def seek(self, offset, whence=io.SEEK_SET):
        """Move to a position in the restored content: forward by reading,
        backward by restarting from the first frame."""
        self._check_reading()
        return self._buffer.seek(offset, whence)

    def tell(self):
        """The position in the restored content."""
        self._check_open()
        if self._kind == _READ:
            return self._buffer.tell()
        return self._pos

    # ---- writing

    def write(self, data):
        """Compress data (any buffer) into the frame; return its length."""
        self._check_writing()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        out = self._compressor.compress(data)
        if out:
            self._fp.write(out)
        self._pos += length
        return length

    def flush(self):
        """Flush the underlying file. Frame bytes come block by block, so
        this does not end the frame: close() does."""
        self._check_open()
        if self._kind == _WRITE and hasattr(self._fp, "flush"):
            self._fp.flush()


def open(  # noqa: A001
    file,
    mode="rb",
    memory_option=None,
    *,
    codec=None,
    threads=0,
    block_size=None,
    window_log=0,
    bent_references=False,
    coded_sections=False,
    stages=None,
    memory_limit=None,
    encoding=None,
    errors=None,
    newline=None,
    level=None,
):
    """Open a file of ornik frames in binary or text mode.

    mode: "rb", "wb", "xb", "ab" (or "r", "w", "x", "a") give an OrnikFile;
    "rt", "wt", "xt", "at" wrap one in io.TextIOWrapper with encoding,
    errors and newline. "a" appends a new frame. memory_option may come
    third, as bz2.open and gzip.open take the level. The other arguments are
    those of OrnikFile. A file cut short raises OrnikTruncatedError, an
    EOFError, as lzma, bz2 and gzip files do.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary = OrnikFile(
        file,
        mode.replace("t", ""),
        codec=codec,
        memory_option=memory_option,
        threads=threads,
        block_size=block_size,
        window_log=window_log,
        bent_references=bent_references,
        coded_sections=coded_sections,
        stages=stages,
        memory_limit=memory_limit,
        level=level,
    )
    if "t" in mode:
        if hasattr(io, "text_encoding"):
            encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
