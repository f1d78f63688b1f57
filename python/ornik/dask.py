"""Compress and restore ornik frames on a Dask cluster.

    compress_tree(src, out)     every file under src, one frame each, into out/<path>.ornik
    compress_file(big, out)     one large file in pieces of whole blocks, joined into out
    restore_file(file, out)     the frames of file restored in parallel into out
    restore_tree(src, out)      every <path>.ornik under src restored into out/<path>

Each call takes ``client=``: a ``distributed.Client``, a scheduler's address
("tcp://host:8786"), or None for a local cluster of ``workers`` processes
(default: one per core) started for the call. Tasks open files by path and
only sizes travel through the scheduler, so on a real cluster every path must
be on a file system shared at the same place by the client and the workers,
and every worker needs this package. Each task codes with ``threads`` threads
(default 1: give the workers one thread each and the cores are not
oversubscribed) and holds its input, its output and the model in memory.

An output appears only complete: it is written under a hidden temporary name
beside it and renamed when done. A failed task fails the call with RunError,
which names every failed task; compress_tree and restore_tree let the other
files finish, compress_file and restore_file stop at the first failure and
leave no output. Existing outputs are refused unless ``force`` (overwrite
them) or ``resume`` (keep those complete and checked, redo the rest).

Progress goes to standard error when it is a terminal (``progress=`` forces
it on or off); notes about skipped inputs go to the logger "ornik.dask".

Dask's distributed scheduler is needed only when a call runs (Debian:
python3-distributed). ``python -m ornik.dask --help`` is the command line.
"""

from __future__ import annotations

import argparse
import contextlib
import logging
import os
import re
import shutil
import stat
import sys
import tempfile
import uuid
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence, Union

import ornik
from ornik import _ornik

__all__ = [
    "SUFFIX",
    "RunError",
    "Summary",
    "compress_file",
    "compress_tree",
    "restore_file",
    "restore_tree",
    "main",
]

SUFFIX = ".ornik"

log = logging.getLogger(__name__)

# A distributed.Client, a scheduler's address, or None for a local cluster (Any, as
# distributed is imported only when a call runs).
ClientLike = Any


class RunError(Exception):
    """A refusal before any task ran, or a call whose tasks failed.

    ``failures`` holds one message per failed task, each naming its input
    (empty for a refusal).
    """

    def __init__(self, message: str, failures: Sequence[str] = ()):
        super().__init__(message)
        self.failures = list(failures)


@dataclass
class Summary:
    """What a call did; paths are absolute, in the order of the walk.

    written: outputs written by this call.
    kept: outputs found complete and checked (resume), left as they were.
    skipped: inputs left out: links, special files and, in restore_tree, files
        without the suffix.
    content_bytes, compressed_bytes: restored and compressed sizes of every
        output, written or kept.
    """

    written: list[str] = field(default_factory=list)
    kept: list[str] = field(default_factory=list)
    skipped: list[str] = field(default_factory=list)
    content_bytes: int = 0
    compressed_bytes: int = 0


def _distributed():
    try:
        import distributed
    except ImportError as e:
        raise ImportError(
            f"ornik.dask needs Dask's distributed scheduler ({e}); install python3-distributed "
            "(Debian) or the distributed package"
        ) from None
    return distributed


# ---- checksums: XXH64 of file ranges, as frames check their content -------------------


def _checksum(f, length):
    """XXH64 (seed 0) of the next length bytes of f, or None if f ends first."""
    state = _ornik.Xxh64()
    while length:
        chunk = f.read(min(length, 1 << 20))
        if not chunk:
            return None
        state.update(chunk)
        length -= len(chunk)
    return state.digest()


# ---- tasks: they run on the workers and see only paths ------------------------------------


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
    # A plain RuntimeError unpickles on any client, whatever raised it on the worker.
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


def _compress_file_task(src, dst, memory_option, codec, threads, block_size, window_log=0):
    """One file into one frame at dst; returns (content bytes, frame bytes)."""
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
        )
        _write_as(dst, frame, like=st)
        return len(data), len(frame)
    except Exception as e:
        raise _task_error(src, e) from None


def _compress_piece_task(
    src, offset, length, part, memory_option, codec, threads, block_size, window_log=0
):
    """Bytes [offset, offset+length) of src into one frame in the file part."""
    try:
        frame = ornik.compress(
            _read_range(src, offset, length),
            memory_option=memory_option,
            codec=codec,
            threads=threads,
            block_size=block_size,
            window_log=window_log,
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


def _check_task(frames_path, plain_path, layout=None):
    """(content bytes, frame bytes) if plain_path holds exactly the content of the frames of
    frames_path, which list and match layout; else None."""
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
        return st.st_size, os.path.getsize(frames_path)
    except (OSError, ornik.OrnikError):
        return None


# ---- the client ----------------------------------------------------------------------------


class _Progress:
    """Finished tasks counted on one line of standard error."""

    def __init__(self, show, what, total):
        if show is None:
            show = sys.stderr.isatty()
        self.show = show and total > 0
        self.what = what
        self.total = total
        self.done = 0
        self._draw()

    def _draw(self):
        if self.show:
            sys.stderr.write(f"\rornik.dask: {self.what} {self.done}/{self.total}")
            sys.stderr.flush()

    def advance(self):
        self.done += 1
        self._draw()

    def close(self):
        if self.show:
            sys.stderr.write("\n")
            sys.stderr.flush()


def _run_tasks(client, futures, bar, keep_going=False):
    """Waits for futures and returns their results; raises RunError naming every failed task.

    keep_going lets the other tasks finish after a failure (their outputs are independent);
    otherwise the rest are cancelled at the first failure.
    """
    try:
        for f in _distributed().as_completed(futures):
            bar.advance()
            if f.status == "error" and not keep_going:
                break
    finally:
        bar.close()
    errors = [f for f in futures if f.status == "error"]
    if errors:
        client.cancel([f for f in futures if not f.done()])
        messages = [str(f.exception()) for f in errors]
        raise RunError(f"{len(errors)} task(s) failed:\n  " + "\n  ".join(messages), messages)
    return client.gather(futures)


@contextlib.contextmanager
def _connect(client, workers):
    distributed = _distributed()
    if client is None:
        with distributed.LocalCluster(
            n_workers=workers or len(os.sched_getaffinity(0)),
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            silence_logs=logging.ERROR,
        ) as cluster, distributed.Client(cluster) as c:
            yield c
    elif isinstance(client, str):
        with distributed.Client(client) as c:
            yield c
    else:
        yield client


def _token():
    return uuid.uuid4().hex[:8]


def _keep_complete(client, pairs, layout, progress):
    """The (frames, plain) pairs whose plain side is complete and checked: {index: sizes}."""
    if not pairs:
        return {}
    token = _token()
    futures = [
        client.submit(_check_task, frames, plain, layout, key=f"check-{token}-{i}")
        for i, (frames, plain) in enumerate(pairs)
    ]
    results = _run_tasks(client, futures, _Progress(progress, "checking", len(futures)))
    return {i: r for i, r in enumerate(results) if r is not None}


def _walk_tree(src, summary):
    """Relative paths of the regular files and the folders under src; records what it skips."""
    files, folders = [], []

    def unreadable(e):
        # Failing beats a tree that looks complete but is not.
        raise RunError(f"cannot read {e.filename}: {e.strerror}")

    def skip(path, why):
        log.warning("skipping %s %s", why, path)
        summary.skipped.append(path)

    for folder, dirs, names in os.walk(src, onerror=unreadable):
        rel_folder = os.path.relpath(folder, src)
        for name in sorted(dirs):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                skip(path, "symbolic link")
            else:
                folders.append(os.path.normpath(os.path.join(rel_folder, name)))
        dirs[:] = sorted(d for d in dirs if not os.path.islink(os.path.join(folder, d)))
        for name in sorted(names):
            path = os.path.join(folder, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISREG(mode):
                files.append(os.path.normpath(os.path.join(rel_folder, name)))
            elif stat.S_ISLNK(mode):
                skip(path, "symbolic link")
            else:
                skip(path, "special file")
    return files, folders


def _is_within(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([path, folder]) == folder


def _check_existing(dsts, force, resume):
    existing = [d for d in dsts if os.path.lexists(d)]
    if existing and not (force or resume):
        raise RunError(
            f"{len(existing)} output(s) exist, e.g. {existing[0]}; "
            "resume keeps the complete ones, force overwrites them"
        )
    return existing if resume else []


def _check_output(src, out):
    if os.path.exists(src) and os.path.exists(out) and os.path.samefile(src, out):
        raise RunError(f"{out} is its input")
    folder = os.path.dirname(out)
    if not os.path.isdir(folder):
        raise RunError(f"{folder} is not a directory")
    if os.path.isdir(out):
        raise RunError(f"{out} is a directory")


def _written_option(memory_option, content_size, block_size):
    # The writer's rule (docs/frame.md): content that ends within its first
    # block takes the smallest option N, never above the one asked for, with
    # at most 2^(N + 16) bytes.
    if content_size > block_size:
        return memory_option
    option = 0
    while option < memory_option and content_size > 1 << (option + 16):
        option += 1
    return option


def _one_frame_as(memory_option, codec, block_size, window_log):
    def layout(frames):
        return len(frames) == 1 and (
            frames[0].codec,
            frames[0].memory_option,
            frames[0].block_size,
            frames[0].window_log,
        ) == (
            codec,
            _written_option(memory_option, frames[0].content_size, block_size),
            block_size,
            window_log,
        )

    return layout


def _plan_tree(src, out, summary, inside_refused):
    src, out = os.path.abspath(src), os.path.abspath(out)
    if not os.path.isdir(src):
        raise RunError(f"{src} is not a directory")
    if inside_refused and _is_within(out, src):
        raise RunError(f"{out} is inside {src}: the outputs would be compressed again")
    files, folders = _walk_tree(src, summary)
    return src, out, files, folders


def compress_tree(
    src: Union[str, os.PathLike],
    out: Union[str, os.PathLike],
    *,
    client: ClientLike = None,
    workers: Optional[int] = None,
    memory_option: int = 5,
    codec: str = ornik.CODECS[0],
    block_size: Optional[int] = None,
    window_log: int = 0,
    threads: int = 1,
    force: bool = False,
    resume: bool = False,
    progress: Optional[bool] = None,
) -> Summary:
    """Compress every regular file under src into out/<path>.ornik, one frame and one task each.

    The folders are mirrored (empty ones too); each output takes its file's mode
    and times. Symbolic links (to files or folders) and special files (FIFOs,
    sockets, devices) are skipped, each with a warning on the "ornik.dask"
    logger, and listed in the summary. out must not be inside src. A failed file
    fails the call after the others have finished.

    memory_option, codec, block_size, window_log: as for ornik.compress (window_log
    0, the default, writes no long-range references); threads: per task.
    resume: an existing output is kept if complete and checked: it lists as one
    frame of this memory_option, codec, block size and window (its header, index and footer
    check), and its content size and XXH64 equal those of the file as it is
    now. The frame's coded bytes are not decoded: restore or ``ornik -t`` finds
    damage there. Any other existing output is written again.
    """
    summary = Summary()
    block = block_size or ornik.DEFAULT_BLOCK_SIZE
    src, out, files, folders = _plan_tree(src, out, summary, True)
    srcs = [os.path.join(src, rel) for rel in files]
    dsts = [os.path.join(out, rel + SUFFIX) for rel in files]
    existing = set(_check_existing(dsts, force, resume))
    return _run_tree(
        summary,
        (client, workers, progress),
        (out, folders, srcs, dsts, existing),
        lambda i: (dsts[i], srcs[i]),  # (frames, plain) of file i
        _one_frame_as(memory_option, codec, block, window_log),
        ("compressing", _compress_file_task),
        dict(
            memory_option=memory_option,
            codec=codec,
            threads=threads,
            block_size=block,
            window_log=window_log,
        ),
    )


def _run_tree(summary, connection, tree, pair, layout, task, task_options):
    """Mirrors the folders, keeps the complete existing outputs and runs one
    task per other file, each after the others have finished if one fails."""
    client, workers, progress = connection
    out, folders, srcs, dsts, existing = tree
    verb, run = task
    with _connect(client, workers) as c:
        for rel in ["."] + folders:
            os.makedirs(os.path.join(out, rel), exist_ok=True)
        todo = [i for i, d in enumerate(dsts) if d in existing]
        kept = _keep_complete(c, [pair(i) for i in todo], layout, progress)
        kept = {todo[k]: sizes for k, sizes in kept.items()}
        work = [i for i in range(len(dsts)) if i not in kept]
        futures = c.map(
            run,
            [srcs[i] for i in work],
            [dsts[i] for i in work],
            **task_options,
            pure=False,
        )
        sizes = _run_tasks(c, futures, _Progress(progress, verb, len(futures)), keep_going=True)
    return _summarize(summary, dsts, kept, dict(zip(work, sizes)))


def _summarize(summary, dsts, kept, written):
    summary.kept = [dsts[i] for i in sorted(kept)]
    summary.written = [dsts[i] for i in sorted(written)]
    for content, compressed in list(kept.values()) + list(written.values()):
        summary.content_bytes += content
        summary.compressed_bytes += compressed
    return summary


def restore_tree(
    src: Union[str, os.PathLike],
    out: Union[str, os.PathLike],
    *,
    client: ClientLike = None,
    workers: Optional[int] = None,
    threads: int = 1,
    force: bool = False,
    resume: bool = False,
    progress: Optional[bool] = None,
) -> Summary:
    """Restore every <path>.ornik under src into out/<path>, one task each.

    The folders are mirrored (empty ones too); each output takes its .ornik
    file's mode and times, which compress_tree copied from the original. Files
    without the suffix, symbolic links and special files are skipped, each with
    a warning on the "ornik.dask" logger, and listed in the summary. A file of
    many frames restores in one task here; restore_file spreads its frames. A
    failed file fails the call after the others have finished; its output is
    not written.

    resume: an existing output is kept if complete and checked: its .ornik file
    lists (its headers, indexes and footers check) and the output's size and
    XXH64 equal the content size and content check of every frame. Any other
    existing output is written again.
    """
    summary = Summary()
    src, out, files, folders = _plan_tree(src, out, summary, False)
    names = []
    for rel in files:
        if rel.endswith(SUFFIX) and not os.path.basename(rel) == SUFFIX:
            names.append(rel)
        else:
            path = os.path.join(src, rel)
            log.warning("skipping %s: its name does not end in %s", path, SUFFIX)
            summary.skipped.append(path)
    srcs = [os.path.join(src, rel) for rel in names]
    dsts = [os.path.join(out, rel[: -len(SUFFIX)]) for rel in names]
    existing = set(_check_existing(dsts, force, resume))
    return _run_tree(
        summary,
        (client, workers, progress),
        (out, folders, srcs, dsts, existing),
        lambda i: (srcs[i], dsts[i]),  # (frames, plain) of file i
        None,
        ("restoring", _restore_file_task),
        dict(threads=threads),
    )


def compress_file(
    big: Union[str, os.PathLike],
    out: Union[str, os.PathLike],
    *,
    client: ClientLike = None,
    workers: Optional[int] = None,
    memory_option: int = 5,
    codec: str = ornik.CODECS[0],
    block_size: Optional[int] = None,
    window_log: int = 0,
    piece_blocks: int = 1,
    threads: int = 1,
    force: bool = False,
    resume: bool = False,
    progress: Optional[bool] = None,
) -> Summary:
    """Compress one large file in pieces of piece_blocks blocks, a task and a frame each,
    and join the frames into out.

    Each task reads its own byte range; the frames are joined by plain
    concatenation, which is itself a valid file (``ornik -d``, ``ornik -l`` and
    ornik.decompress read it as one) and is restored in parallel by
    restore_file. An empty file gives one empty frame. The first failed piece
    fails the call; no output is written and no piece is kept.

    memory_option, codec, block_size, window_log: as for ornik.compress (window_log
    0, the default, writes no long-range references; they reach only within a
    piece); threads: per task.
    resume: an existing out is kept if complete and checked: it lists as one
    frame per piece, each of this memory_option, codec, block size and window (headers, indexes
    and footers check), and each frame's content size and XXH64 equal those of
    its piece of big as it is now. The coded bytes are not decoded. Otherwise
    out is written again.
    """
    if piece_blocks < 1:
        raise ValueError(f"piece_blocks must be at least 1, not {piece_blocks}")
    big, out = os.path.abspath(big), os.path.abspath(out)
    if not os.path.isfile(big):
        raise RunError(f"{big} is not a regular file")
    _check_output(big, out)
    existing = _check_existing([out], force, resume)
    block = block_size or ornik.DEFAULT_BLOCK_SIZE
    piece = block * piece_blocks
    size = os.path.getsize(big)
    ranges = [(o, min(piece, size - o)) for o in range(0, size, piece)] or [(0, 0)]

    def layout(frames):
        return [f.content_size for f in frames] == [n for _, n in ranges] and all(
            (f.codec, f.memory_option, f.block_size, f.window_log)
            == (codec, memory_option, block, window_log)
            for f in frames
        )

    summary = Summary()
    with _connect(client, workers) as c:
        kept = _keep_complete(c, [(out, big)] if existing else [], layout, progress)
        if kept:
            summary.kept = [out]
            summary.content_bytes, summary.compressed_bytes = kept[0]
            return summary

        token = _token()
        parts_dir = os.path.join(os.path.dirname(out), f".{os.path.basename(out)}.{token}.parts")
        temp = None
        os.mkdir(parts_dir)
        try:
            parts = [os.path.join(parts_dir, f"{i:08d}") for i in range(len(ranges))]
            futures = [
                c.submit(
                    _compress_piece_task,
                    big,
                    o,
                    n,
                    part,
                    memory_option,
                    codec,
                    threads,
                    block,
                    window_log,
                    key=f"compress_piece-{token}-{i}",
                )
                for i, ((o, n), part) in enumerate(zip(ranges, parts))
            ]
            _run_tasks(c, futures, _Progress(progress, "compressing", len(futures)))
            temp = _hidden_temp(out)
            with open(temp, "wb") as joined:
                for part in parts:
                    with open(part, "rb") as f:
                        shutil.copyfileobj(f, joined, 1 << 20)
                    os.unlink(part)
            # The index alone confirms the join: every piece a frame, the content all there.
            frames = ornik.list(temp)
            if [f.content_size for f in frames] != [n for _, n in ranges]:
                raise RunError(f"the joined file has {len(frames)} frames, expected {len(ranges)}")
            shutil.copymode(big, temp)
            os.replace(temp, out)
            temp = None
        finally:
            shutil.rmtree(parts_dir, ignore_errors=True)
            if temp is not None:
                with contextlib.suppress(OSError):
                    os.unlink(temp)
    summary.written = [out]
    summary.content_bytes = size
    summary.compressed_bytes = os.path.getsize(out)
    return summary


def restore_file(
    file: Union[str, os.PathLike],
    out: Union[str, os.PathLike],
    *,
    client: ClientLike = None,
    workers: Optional[int] = None,
    threads: int = 1,
    force: bool = False,
    resume: bool = False,
    progress: Optional[bool] = None,
) -> Summary:
    """Restore the frames of file in parallel into out, a task per frame.

    The frames are found from the file's index without decoding anything; each
    task restores one frame into its place in out, so a file of one frame
    restores in one task (compress_file writes many). The first failed frame
    fails the call, naming its position; out is not written.

    resume: an existing out is kept if complete and checked: file lists (its
    headers, indexes and footers check) and out's size and XXH64 of each
    frame's range equal the frames' content sizes and content checks.
    Otherwise out is written again.
    """
    file, out = os.path.abspath(file), os.path.abspath(out)
    _check_output(file, out)
    existing = _check_existing([out], force, resume)
    try:
        frames = [f for f in ornik.list(file) if not f.skippable]
    except (ornik.OrnikError, OSError) as e:
        raise RunError(f"{file}: {e}") from None
    if len(frames) == 1 and frames[0].block_count > 1:
        log.warning("%s is one frame, so it restores in one task; compress_file writes many", file)
    offsets, total = [], 0
    for f in frames:
        offsets.append(total)
        total += f.content_size

    summary = Summary(content_bytes=total, compressed_bytes=os.path.getsize(file))
    with _connect(client, workers) as c:
        if _keep_complete(c, [(file, out)] if existing else [], None, progress):
            summary.kept = [out]
            return summary
        temp = _hidden_temp(out)
        try:
            umask = os.umask(0o22)
            os.umask(umask)
            os.chmod(temp, 0o666 & ~umask)  # as a new file, not mkstemp's private mode
            with open(temp, "r+b") as f:
                f.truncate(total)
            token = _token()
            futures = [
                c.submit(
                    _restore_frame_task,
                    file,
                    f.position,
                    f.frame_size,
                    offset,
                    f.content_size,
                    temp,
                    threads,
                    key=f"restore_frame-{token}-{i}",
                )
                for i, (f, offset) in enumerate(zip(frames, offsets))
            ]
            _run_tasks(c, futures, _Progress(progress, "restoring", len(futures)))
            os.replace(temp, out)
            temp = None
        finally:
            if temp is not None:
                with contextlib.suppress(OSError):
                    os.unlink(temp)
    summary.written = [out]
    return summary


# ---- the command line ----------------------------------------------------------------------


def _size_arg(text):
    """Bytes, or a number with K, M or G (powers of 2), within the frame's block size range."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    t = text.strip().upper()
    try:
        value = int(t[:-1]) * units[t[-1]] if t and t[-1] in units else int(t)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a size: {text!r}") from None
    if not ornik.MIN_BLOCK_SIZE <= value <= ornik.MAX_BLOCK_SIZE:
        raise argparse.ArgumentTypeError(f"{text} is outside 1M..{ornik.MAX_BLOCK_SIZE} bytes")
    return value


def _window_arg(text):
    """The log2 of the window, 20..32, or a size with K, M or G that is a power of two."""
    m = re.fullmatch(r"(\d+)(?:([KMG])(?:I?B)?)?", text.strip().upper())
    if not m:
        raise argparse.ArgumentTypeError(f"not a window: {text!r}")
    log = int(m[1])
    if m[2]:
        value = log << {"K": 10, "M": 20, "G": 30}[m[2]]
        log = value.bit_length() - 1
        if value != 1 << log:
            raise argparse.ArgumentTypeError(f"{text} is not a power of two")
    if not ornik.MIN_WINDOW_LOG <= log <= ornik.MAX_WINDOW_LOG:
        raise argparse.ArgumentTypeError(f"{text} is outside 20..32 (1M..4G)")
    return log


def _bare_long(argv):
    """--long alone means the default window; a value comes only after '=', so that
    `--long SRC OUT` keeps SRC."""
    out = list(argv)
    for i, a in enumerate(out):
        if a == "--":
            break
        if a == "--long":
            out[i] = f"--long={ornik.DEFAULT_WINDOW_LOG}"
    return out


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def _parser():
    common = argparse.ArgumentParser(add_help=False)
    g = common.add_argument_group("cluster")
    g.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="a running scheduler, e.g. tcp://host:8786 (else a local cluster)",
    )
    g.add_argument(
        "--workers",
        type=_positive,
        default=2,
        metavar="N",
        help="local cluster: worker processes, one thread each (default 2)",
    )
    g.add_argument(
        "--threads",
        type=int,
        default=1,
        metavar="N",
        help="threads each task codes with; 0 lets the codec choose (default 1)",
    )
    g.add_argument("-q", "--quiet", action="store_true", help="no progress, notes or summary")
    g.add_argument("-f", "--force", action="store_true", help="overwrite existing outputs")
    g.add_argument(
        "-r",
        "--resume",
        action="store_true",
        help="keep existing outputs that are complete and checked, redo the rest",
    )
    c = argparse.ArgumentParser(add_help=False)
    g = c.add_argument_group("compression")
    g.add_argument(
        "--memory-option",
        "--level",  # the name the first versions of the example used
        dest="memory_option",
        type=int,
        default=5,
        choices=range(10),
        metavar="0..9",
        help="memory option (default 5)",
    )
    g.add_argument("--codec", default=ornik.CODECS[0], choices=ornik.CODECS)
    g.add_argument(
        "--block-size",
        type=_size_arg,
        metavar="SIZE",
        help="content bytes per block, 1M..2047M (default 64M)",
    )
    g.add_argument(
        "--long",
        dest="window_log",
        type=_window_arg,
        default=0,
        metavar="N",
        help="long-range references up to 2^N bytes back (--long=N, N 20..32 or a size such "
        f"as 512M; --long alone: {ornik.DEFAULT_WINDOW_LOG}); default none",
    )

    p = argparse.ArgumentParser(
        prog="python -m ornik.dask",
        description="Compress and restore ornik frames on a Dask cluster.",
    )
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    t = sub.add_parser("tree", parents=[common, c], help="every file of a tree, a frame each")
    t.add_argument("src", metavar="SRC")
    t.add_argument("out", metavar="OUT", help="folder of the mirrored tree of .ornik files")
    f = sub.add_parser("file", parents=[common, c], help="one large file in pieces")
    f.add_argument("src", metavar="BIG")
    f.add_argument("out", metavar="OUT", help="the joined compressed file")
    f.add_argument(
        "--piece-blocks",
        type=_positive,
        default=1,
        metavar="N",
        help="blocks per piece, each piece one task and one frame (default 1)",
    )
    r = sub.add_parser("restore", parents=[common], help="restore a file's frames in parallel")
    r.add_argument("src", metavar="FILE")
    r.add_argument("out", metavar="OUT")
    rt = sub.add_parser("restore-tree", parents=[common], help="restore every .ornik of a tree")
    rt.add_argument("src", metavar="SRC")
    rt.add_argument("out", metavar="OUT", help="folder of the restored tree")
    return p


_CALLS: dict = {
    "tree": (compress_tree, "files"),
    "file": (compress_file, "file"),
    "restore": (restore_file, "file"),
    "restore-tree": (restore_tree, "files"),
}


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: ``python -m ornik.dask tree|file|restore|restore-tree ...``; returns
    the exit status."""
    args = _parser().parse_args(_bare_long(sys.argv[1:] if argv is None else argv))
    options = dict(
        client=args.scheduler,
        workers=args.workers,
        threads=args.threads,
        force=args.force,
        resume=args.resume,
        progress=False if args.quiet else None,
    )
    if args.command in ("tree", "file"):
        options.update(
            memory_option=args.memory_option,
            codec=args.codec,
            block_size=args.block_size,
            window_log=args.window_log,
        )
    if args.command == "file":
        options.update(piece_blocks=args.piece_blocks)
    call, what = _CALLS[args.command]
    # The notes go to standard error as the command's own, and only for this run.
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("ornik.dask: %(message)s"))
    saved = log.level, log.propagate
    log.addHandler(handler)
    log.setLevel(logging.ERROR if args.quiet else logging.WARNING)
    log.propagate = False
    try:
        s = call(args.src, args.out, **options)
    except (RunError, OSError, ImportError) as e:
        print(f"ornik.dask: {e}", file=sys.stderr)
        return 1
    finally:
        log.removeHandler(handler)
        log.setLevel(saved[0])
        log.propagate = saved[1]
    if not args.quiet:
        done = len(s.written) + len(s.kept)
        kept = f" ({len(s.kept)} kept as they were)" if s.kept else ""
        if args.command.startswith("restore"):
            sizes = f"{s.compressed_bytes} -> {s.content_bytes} bytes"
        else:
            sizes = f"{s.content_bytes} -> {s.compressed_bytes} bytes"
        print(f"{done} {what}, {sizes} in {args.out}{kept}")
    return 0


if __name__ == "__main__":
    # Run the imported module, so tasks pickle by reference to ornik.dask, not __main__.
    from ornik.dask import main as _main

    sys.exit(_main())
