"""The calls of ornik.dask, run on the client: they plan the work, submit the tasks and
gather what they send back."""

from __future__ import annotations

import contextlib
import logging
import os
import shutil
import signal
import stat
import sys
import threading
import uuid
from dataclasses import dataclass, field
from typing import Any, Iterable, Optional, Sequence, Union

import ornik

from ._tasks import (
    _check_piece_task,
    _check_task,
    _compress_file_task,
    _compress_piece_task,
    _hidden_temp,
    _restore_file_task,
    _restore_frame_task,
)

SUFFIX = ".ornik"

log = logging.getLogger("ornik.dask")

# A distributed.Client, a scheduler's address, or None for a local cluster (Any, as
# distributed is imported only when a call runs).
ClientLike = Any


class RunError(Exception):
    """A refusal before any task ran, or a call whose tasks failed.

    ``failures`` holds one message per failed task, each naming its input
    (empty for a refusal); ``errors`` the failed tasks' exceptions in the same
    order: the library's failures as OrnikError (or OrnikParameterError) with
    their ``code``, failed reads and writes as OSError with their ``errno``,
    anything else as RuntimeError.
    """

    def __init__(
        self, message: str, failures: Sequence[str] = (), errors: Sequence[BaseException] = ()
    ):
        super().__init__(message)
        self.failures = list(failures)
        self.errors = list(errors)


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
    failed = [f for f in futures if f.status == "error"]
    if failed:
        client.cancel([f for f in futures if not f.done()])
        errors = [f.exception() for f in failed]
        messages = [_describe(e) for e in errors]
        raise RunError(
            f"{len(errors)} task(s) failed:\n  " + "\n  ".join(messages), messages, errors
        ) from errors[0]
    return client.gather(futures)


def _describe(error):
    # A task's OSError carries what failed in strerror; str() would put its errno first.
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    return str(error)


# Evaluated on each worker by a builtin, so that it reaches a worker that cannot import the
# package, where a task would not even unpickle (and the worker would drop its connection).
_PROBE = "__import__('ornik').__version__"


def _check_workers(client):
    """Refuses a cluster whose workers cannot run the tasks: without the package, or another
    version of it."""
    found = client.run(eval, _PROBE, on_error="return")
    bad = {w: r for w, r in found.items() if r != ornik.__version__}
    if not bad:
        return
    worker = min(bad)
    why = bad[worker]
    if isinstance(why, BaseException):
        why = f"{type(why).__name__}: {why}"
    else:
        why = f"it has ornik {why}, this client {ornik.__version__}"
    raise RunError(
        f"{len(bad)} of {len(found)} worker(s) cannot run the tasks, e.g. {worker} ({why}); "
        "install the same ornik package on every worker"
    )


@contextlib.contextmanager
def _quiet_interrupt():
    """While a local cluster starts, Ctrl-C reaches this process only: its worker processes
    start with SIGINT ignored, so they end when the cluster closes instead of each printing
    a traceback. SIGINT stays blocked meanwhile, so one that comes is kept for this process
    and taken once the cluster is up."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, handler)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})


@contextlib.contextmanager
def _closing_uninterrupted():
    """A second Ctrl-C must not break off the closing of a local cluster."""
    try:
        yield
    except KeyboardInterrupt:
        if threading.current_thread() is threading.main_thread():
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise


@contextlib.contextmanager
def _connect(client, workers):
    distributed = _distributed()
    if client is None:
        handler = signal.getsignal(signal.SIGINT)
        try:
            with contextlib.ExitStack() as stack:
                with _quiet_interrupt():
                    cluster = stack.enter_context(
                        distributed.LocalCluster(
                            n_workers=workers or len(os.sched_getaffinity(0)),
                            threads_per_worker=1,
                            processes=True,
                            dashboard_address=None,
                            # Its plain HTTP server (health, metrics) on any free port, not
                            # 8787, which another cluster may hold: that gave a warning.
                            scheduler_kwargs={"dashboard_address": ":0"},
                            silence_logs=logging.ERROR,
                        )
                    )
                c = stack.enter_context(distributed.Client(cluster))
                stack.enter_context(_closing_uninterrupted())
                _check_workers(c)
                yield c
        finally:
            if handler is not None and threading.current_thread() is threading.main_thread():
                signal.signal(signal.SIGINT, handler)
    elif isinstance(client, str):
        with distributed.Client(client) as c:
            _check_workers(c)
            yield c
    else:
        _check_workers(client)
        yield client


def _token():
    return uuid.uuid4().hex[:8]


def _keep_complete(client, pairs, layout, progress, test_threads=None):
    """The (frames, plain) pairs found complete and checked: {index: sizes}. With
    test_threads, the frames are the outputs: each must also restore (every block check)."""
    if not pairs:
        return {}
    token = _token()
    futures = [
        client.submit(_check_task, frames, plain, layout, test_threads, key=f"check-{token}-{i}")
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


def _features(window_log, bent_references, coded_sections, stages):
    """What a frame written with these options lists as (window_log, bent_references,
    coded_sections, stages): bends and coded sections only with references, the stages as
    the names in the order of ornik.STAGES."""
    if stages is None:
        names = ()
    elif isinstance(stages, str):
        names = ornik.STAGES if stages == "all" else (stages,)
    else:
        names = tuple(stages)
    for name in names:
        if name not in ornik.STAGES:
            raise ValueError(f"unknown stage {name!r} (the stages are {', '.join(ornik.STAGES)})")
    return (
        window_log,
        bool(bent_references) and window_log != 0,
        bool(coded_sections) and window_log != 0,
        tuple(s for s in ornik.STAGES if s in names),
    )


def _listed_features(frame):
    return (frame.window_log, frame.bent_references, frame.coded_sections, frame.stages)


def _one_frame_as(memory_option, codec, block_size, features):
    def layout(frames):
        return len(frames) == 1 and (
            frames[0].codec,
            frames[0].memory_option,
            frames[0].block_size,
            _listed_features(frames[0]),
        ) == (
            codec,
            _written_option(memory_option, frames[0].content_size, block_size),
            block_size,
            features,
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
    bent_references: bool = False,
    coded_sections: bool = False,
    stages: Union[str, Iterable[str], None] = None,
) -> Summary:
    """Compress every regular file under src into out/<path>.ornik, one frame and one task each.

    The folders are mirrored (empty ones too); each output takes its file's mode
    and times. Symbolic links (to files or folders) and special files (FIFOs,
    sockets, devices) are skipped, each with a warning on the "ornik.dask"
    logger, and listed in the summary. out must not be inside src. A failed file
    fails the call after the others have finished.

    memory_option, codec, block_size, window_log, bent_references, coded_sections,
    stages: as for ornik.compress (window_log 0, the default, writes no long-range
    references; no stages unless given); threads: per task.
    resume: an existing output is kept if complete and checked: it lists as one
    frame of this memory_option, codec, block size, window, bends, coded sections and
    stages (its header, index and footer
    check), its content size and XXH64 equal those of the file as it is now,
    and it restores (in a task of threads threads that writes nothing, as
    ``ornik -t``: every block passes its check), which takes about as long as
    compressing it again but writes nothing. Any other existing output is
    written again.
    """
    features = _features(window_log, bent_references, coded_sections, stages)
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
        _one_frame_as(memory_option, codec, block, features),
        ("compressing", _compress_file_task),
        dict(
            memory_option=memory_option,
            codec=codec,
            threads=threads,
            block_size=block,
            window_log=window_log,
            bent_references=bent_references,
            coded_sections=coded_sections,
            stages=features[3],
        ),
        test_threads=threads,
    )


def _run_tree(summary, connection, tree, pair, layout, task, task_options, test_threads=None):
    """Mirrors the folders, keeps the complete existing outputs (test-restored with
    test_threads when they are frames) and runs one task per other file, each after the
    others have finished if one fails."""
    client, workers, progress = connection
    out, folders, srcs, dsts, existing = tree
    verb, run = task
    with _connect(client, workers) as c:
        for rel in ["."] + folders:
            os.makedirs(os.path.join(out, rel), exist_ok=True)
        todo = [i for i, d in enumerate(dsts) if d in existing]
        kept = _keep_complete(c, [pair(i) for i in todo], layout, progress, test_threads)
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
    bent_references: bool = False,
    coded_sections: bool = False,
    stages: Union[str, Iterable[str], None] = None,
) -> Summary:
    """Compress one large file in pieces of piece_blocks blocks, a task and a frame each,
    and join the frames into out.

    Each task reads its own byte range; the frames are joined by plain
    concatenation, which is itself a valid file (``ornik -d``, ``ornik -l`` and
    ornik.decompress read it as one) and is restored in parallel by
    restore_file. An empty file gives one empty frame. The first failed piece
    fails the call; no output is written and no piece is kept.

    memory_option, codec, block_size, window_log, bent_references, coded_sections,
    stages: as for ornik.compress (window_log 0, the default, writes no long-range
    references; they reach only within a piece; no stages unless given); threads: per task.
    resume: an existing out is kept if complete and checked: it lists as one
    frame per piece, each of this memory_option, codec, block size, window, bends, coded
    sections and stages (headers, indexes
    and footers check), and each frame's content size and XXH64 equal those of
    its piece of big as it is now, and each frame restores (a task per frame,
    writing nothing: every block passes its check). Otherwise out is written
    again.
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

    features = _features(window_log, bent_references, coded_sections, stages)

    def layout(frames):
        return [f.content_size for f in frames] == [n for _, n in ranges] and all(
            (f.codec, f.memory_option, f.block_size, _listed_features(f))
            == (codec, _written_option(memory_option, f.content_size, block), block, features)
            for f in frames
        )

    summary = Summary()
    with _connect(client, workers) as c:
        if existing and _joined_is_complete(c, out, big, ranges, layout, threads, progress):
            summary.kept = [out]
            summary.content_bytes, summary.compressed_bytes = size, os.path.getsize(out)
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
                    bent_references=bent_references,
                    coded_sections=coded_sections,
                    stages=features[3],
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


def _joined_is_complete(client, out, big, ranges, layout, threads, progress):
    """True if out lists as frames of layout, each of which restores and holds its range of
    big; the frames are checked in parallel, a task each."""
    try:
        if not stat.S_ISREG(os.lstat(out).st_mode):
            return False
        frames = [f for f in ornik.list(out) if not f.skippable]
    except (OSError, ornik.OrnikError):
        return False
    if not layout(frames):
        return False
    token = _token()
    futures = [
        client.submit(
            _check_piece_task,
            out,
            f.position,
            f.frame_size,
            f.content_checksum,
            big,
            o,
            n,
            threads,
            key=f"check_piece-{token}-{i}",
        )
        for i, (f, (o, n)) in enumerate(zip(frames, ranges))
    ]
    return all(_run_tasks(client, futures, _Progress(progress, "checking", len(futures))))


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
