"""The tasks ornik.dask runs on the workers: they see only paths and send back sizes."""

import contextlib
import os
import stat
import tempfile

import ornik
from ornik import _ornik

# Bytes read from a file at a time.
_CHUNK = 1 << 20


def _checksum(f, length):
    """XXH64 (seed 0) of the next length bytes of f, or None if f ends first."""
    state = _ornik.Xxh64()
    while length:
        chunk = f.read(min(length, _CHUNK))
        if not chunk:
            return None
        state.update(chunk)
        length -= len(chunk)
    return state.digest()


def _test_restore(path, threads, offset=0, length=None):
    """Restores the frames in bytes [offset, offset + length) of path (to its end if None)
    through the library and writes nothing: OrnikError at the first damage, as `ornik -t`."""
    stream = _ornik._FrameStream(threads=threads)
    with open(path, "rb") as f:
        f.seek(offset)
        left = length
        while left is None or left > 0:
            chunk = f.read(_CHUNK if left is None else min(left, _CHUNK))
            if not chunk:
                break
            stream.decompress(chunk)
            if left is not None:
                left -= len(chunk)
    stream.finish()


def _hidden_temp(path):
    """A new empty file beside path, so the final rename stays on one file system."""
    folder, name = os.path.split(path)
    fd, temp = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp", dir=folder or ".")
    os.close(fd)
    return temp


def _read_range(path, offset, length):
    buf = bytearray(length)
    view = memoryview(buf)
    with open(path, "rb") as f:
        f.seek(offset)
        done = 0
        while done < length:
            n = f.readinto(view[done:])
            if not n:
                raise RuntimeError(
                    f"{path} ended at byte {offset + done}, expected {offset + length}: "
                    "did it change during the run?"
                )
            done += n
    return buf


def _task_error(what, e):
    """The error a task sends back, naming what failed. An OrnikError keeps its class and
    code, an OSError its errno; anything else becomes a RuntimeError, which unpickles on any
    client whatever raised it on the worker."""
    if isinstance(e, ornik.OrnikError):
        return type(e)(f"{what}: {e}", e.code, e.system_error)
    if isinstance(e, OSError) and e.errno is not None:
        return OSError(e.errno, f"{what}: {e.strerror}")
    return RuntimeError(f"{what}: {type(e).__name__}: {e}")


def _write_as(dst, data, like=None):
    """data into dst through a hidden temporary; mode and times copied from the stat like."""
    temp = _hidden_temp(dst)
    try:
        with open(temp, "wb") as f:
            f.write(data)
        if like is not None:
            os.chmod(temp, stat.S_IMODE(like.st_mode))
            os.utime(temp, ns=(like.st_atime_ns, like.st_mtime_ns))
        os.replace(temp, dst)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise


def _compress_file_task(
    src, dst, memory_option, codec, threads, block_size, window_log=0, **features
):
    """One file into one frame at dst; returns (content bytes, frame bytes). features:
    bent_references, coded_sections and stages, as ornik.compress takes them."""
    try:
        with open(src, "rb") as f:
            data = f.read()
            st = os.fstat(f.fileno())
        frame = ornik.compress(
            data,
            memory_option=memory_option,
            codec=codec,
            threads=threads,
            block_size=block_size,
            window_log=window_log,
            **features,
        )
        _write_as(dst, frame, like=st)
        return len(data), len(frame)
    except Exception as e:
        raise _task_error(src, e) from None


def _compress_piece_task(
    src, offset, length, part, memory_option, codec, threads, block_size, window_log=0, **features
):
    """Bytes [offset, offset+length) of src into one frame in the file part; features as
    for _compress_file_task."""
    try:
        frame = ornik.compress(
            _read_range(src, offset, length),
            memory_option=memory_option,
            codec=codec,
            threads=threads,
            block_size=block_size,
            window_log=window_log,
            **features,
        )
        with open(part, "wb") as f:
            f.write(frame)
        return len(frame)
    except Exception as e:
        raise _task_error(f"{src} bytes {offset}..{offset + length}", e) from None


def _restore_frame_task(src, position, frame_size, content_offset, content_size, out, threads):
    """The frame at src[position:] into out at content_offset, which out already spans."""
    try:
        content = ornik.decompress(_read_range(src, position, frame_size), threads=threads)
        if len(content) != content_size:
            raise RuntimeError(f"restored {len(content)} bytes, the index says {content_size}")
        with open(out, "r+b") as f:
            f.seek(content_offset)
            f.write(content)
        return content_size
    except Exception as e:
        raise _task_error(f"{src} frame at byte {position}", e) from None


def _restore_file_task(src, dst, threads):
    """Every frame of src into dst, with src's mode and times; returns (content, frames) bytes."""
    try:
        with open(src, "rb") as f:
            data = f.read()
            st = os.fstat(f.fileno())
        content = ornik.decompress(data, threads=threads)
        _write_as(dst, content, like=st)
        return len(content), len(data)
    except Exception as e:
        raise _task_error(src, e) from None


def _check_task(frames_path, plain_path, layout=None, test_threads=None):
    """(content bytes, frame bytes) if plain_path holds exactly the content of the frames of
    frames_path, which list and match layout, and, unless test_threads is None, restore
    with that many threads (every block check and content check); else None."""
    try:
        frames = [f for f in ornik.list(frames_path) if not f.skippable]
        if layout is not None and not layout(frames):
            return None
        if not stat.S_ISREG(os.lstat(plain_path).st_mode):
            return None
        with open(plain_path, "rb") as f:
            st = os.fstat(f.fileno())
            if st.st_size != sum(fr.content_size for fr in frames):
                return None
            for fr in frames:
                if _checksum(f, fr.content_size) != fr.content_checksum:
                    return None
        # The footers agree with the content; the blocks between must restore to it too.
        if test_threads is not None:
            _test_restore(frames_path, test_threads)
        return st.st_size, os.path.getsize(frames_path)
    except (OSError, ornik.OrnikError):
        return None


def _check_piece_task(joined, position, frame_size, content_checksum, src, offset, length,
                      threads):
    """True if the frame at joined[position:] restores, with every check, and its content
    check is the XXH64 of bytes [offset, offset + length) of src."""
    try:
        with open(src, "rb") as f:
            f.seek(offset)
            if _checksum(f, length) != content_checksum:
                return False
        _test_restore(joined, threads, position, frame_size)
        return True
    except (OSError, ornik.OrnikError):
        return False
