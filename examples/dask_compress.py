#!/usr/bin/env python3
"""Compress and restore ornik frames on a Dask cluster.

    dask_compress.py tree SRC OUT       every file under SRC, one frame each, into OUT/<path>.ornik
    dask_compress.py file BIG OUT       one large file in pieces, joined into the single file OUT
    dask_compress.py restore FILE OUT   restore FILE's frames in parallel into OUT

`file` cuts BIG into pieces of a whole number of blocks. Each task reads its own byte range
and writes one frame; the frames are then joined by plain concatenation, which is itself a
valid file (`ornik -d`, `ornik -l` and `ornik.decompress` read it as one). `restore` finds
the frames from the file's index without decoding anything, and each task restores one
frame into its place in the output. A file of one frame therefore restores in one task.

Without --scheduler a local cluster of --workers processes (default 2) is started, one
thread each; every task codes with --threads threads (default 1), so the cores are not
oversubscribed. Outputs are written under a hidden temporary name and renamed on success.
A failed task fails the run with status 1 and leaves no partial output (`tree` lets the
other files finish, each complete); existing outputs are refused without --force.

Running against a real cluster
------------------------------
Tasks open files by path and only sizes travel through the scheduler, so:

1. The client and every worker need the same Python and Dask, and the `ornik` package
   (`pip install --no-build-isolation ./python` into a venv made with
   --system-site-packages on each machine). Start the workers with that venv's Python.
2. SRC, BIG, FILE and OUT must be on a shared file system (NFS or similar) mounted at the
   same path on the client and on every worker; relative paths are made absolute here.
3. Start a scheduler and workers, one thread per worker process, then point this at it:

       venv/bin/python -m distributed.cli.dask_scheduler               # on host A, :8786
       venv/bin/python -m distributed.cli.dask_worker tcp://A:8786 \\
           --nworkers 8 --nthreads 1                                     # on each worker host
       venv/bin/python dask_compress.py file /shared/dump.sql /shared/dump.sql.ornik \\
           --scheduler tcp://A:8786 --block-size 64M --level 5
       venv/bin/python dask_compress.py restore /shared/dump.sql.ornik /shared/dump.sql \\
           --scheduler tcp://A:8786

   Each task holds its input and its output in memory (a piece of blocks x block size, a
   frame, or in `tree` a whole file) plus the codec's model, about 100 MiB per thread at
   level 5; size --nworkers to the workers' memory, and give huge files to `file`.
"""

import argparse
import logging
import os
import shutil
import stat
import sys
import tempfile
import uuid

try:
    import ornik
    from dask.distributed import Client, LocalCluster, as_completed, progress
except ImportError as e:
    sys.exit(f"dask_compress: {e}; needs the ornik package and Dask's distributed scheduler")

SUFFIX = ".ornik"
MIN_BLOCK = 1 << 20
MAX_BLOCK = 0x7FFFFFFE
DEFAULT_BLOCK = 64 << 20


class Failed(Exception):
    """A refusal or a failed run: its message is printed and the status is 1."""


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
                raise RuntimeError(f"{path} ended at byte {offset + done}, expected "
                                   f"{offset + length}: did it change during the run?")
            done += n
    return buf


def _task_error(what, e):
    # A plain RuntimeError unpickles on any client, whatever raised it on the worker.
    return RuntimeError(f"{what}: {type(e).__name__}: {e}")


def compress_file(src, dst, level, codec, threads, block_size):
    """One file into one frame at dst; returns (content bytes, frame bytes)."""
    temp = None
    try:
        with open(src, "rb") as f:
            data = f.read()
            st = os.fstat(f.fileno())
        frame = ornik.compress(data, level=level, codec=codec, threads=threads,
                               block_size=block_size)
        os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
        temp = _hidden_temp(dst)
        with open(temp, "wb") as f:
            f.write(frame)
        os.chmod(temp, stat.S_IMODE(st.st_mode))
        os.utime(temp, ns=(st.st_atime_ns, st.st_mtime_ns))
        os.replace(temp, dst)
        return len(data), len(frame)
    except Exception as e:
        if temp is not None and os.path.exists(temp):
            os.unlink(temp)
        raise _task_error(src, e) from None


def compress_piece(src, offset, length, part, level, codec, threads, block_size):
    """Bytes [offset, offset+length) of src into one frame in the file part."""
    try:
        frame = ornik.compress(_read_range(src, offset, length), level=level, codec=codec,
                               threads=threads, block_size=block_size)
        with open(part, "wb") as f:
            f.write(frame)
        return len(frame)
    except Exception as e:
        raise _task_error(f"{src} bytes {offset}..{offset + length}", e) from None


def restore_frame(src, position, frame_size, content_offset, content_size, out):
    """The frame at src[position:] into out at content_offset, which out already spans."""
    try:
        content = ornik.decompress(_read_range(src, position, frame_size))
        if len(content) != content_size:
            raise RuntimeError(f"restored {len(content)} bytes, the index says {content_size}")
        with open(out, "r+b") as f:
            f.seek(content_offset)
            f.write(content)
        return content_size
    except Exception as e:
        raise _task_error(f"{src} frame at byte {position}", e) from None


# ---- the client ----------------------------------------------------------------------------

def run_tasks(client, futures, quiet, keep_going=False):
    """Waits for futures and returns their results; raises Failed naming every failed task.

    keep_going lets the other tasks finish after a failure (their outputs are independent);
    otherwise the rest are cancelled at the first failure.
    """
    if futures and not quiet:
        progress(futures)  # returns early at the first error
    for f in as_completed(futures):
        if f.status == "error" and not keep_going:
            break
    errors = [f for f in futures if f.status == "error"]
    if errors:
        client.cancel([f for f in futures if not f.done()])
        messages = [str(f.exception()) for f in errors]
        raise Failed(f"{len(errors)} task(s) failed:\n  " + "\n  ".join(messages))
    return client.gather(futures)


def walk_tree(src, note):
    """Relative paths of the regular files and the folders under src; notes what it skips."""
    files, folders = [], []

    def unreadable(e):
        # Failing beats a tree that looks complete but is not.
        raise Failed(f"cannot read {e.filename}: {e.strerror}")

    for folder, dirs, names in os.walk(src, onerror=unreadable):
        rel_folder = os.path.relpath(folder, src)
        for name in sorted(dirs):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                note(f"skipping symbolic link {path}")
            else:
                folders.append(os.path.normpath(os.path.join(rel_folder, name)))
        dirs[:] = sorted(d for d in dirs if not os.path.islink(os.path.join(folder, d)))
        for name in sorted(names):
            path = os.path.join(folder, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISREG(mode):
                files.append(os.path.normpath(os.path.join(rel_folder, name)))
            elif stat.S_ISLNK(mode):
                note(f"skipping symbolic link {path}")
            else:
                note(f"skipping special file {path}")
    return files, folders


def is_within(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([path, folder]) == folder


# Each command checks its inputs and plans before any cluster starts, and returns the part
# that needs one.

def cmd_tree(args, note):
    if not os.path.isdir(args.src):
        raise Failed(f"{args.src} is not a directory")
    if is_within(args.out, args.src):
        raise Failed(f"{args.out} is inside {args.src}: the outputs would be compressed again")
    files, folders = walk_tree(args.src, note)
    dsts = [os.path.join(args.out, rel + SUFFIX) for rel in files]
    existing = [d for d in dsts if os.path.lexists(d)]
    if existing and not args.force:
        raise Failed(f"{len(existing)} output(s) exist, e.g. {existing[0]}; use --force")

    def run(client):
        for rel in ["."] + folders:  # empty folders are mirrored too
            os.makedirs(os.path.join(args.out, rel), exist_ok=True)
        futures = client.map(compress_file, [os.path.join(args.src, rel) for rel in files],
                             dsts, level=args.level, codec=args.codec, threads=args.threads,
                             block_size=args.block_size, pure=False)
        sizes = run_tasks(client, futures, args.quiet, keep_going=True)
        if not args.quiet:
            print(f"{len(files)} files, {sum(s[0] for s in sizes)} -> "
                  f"{sum(s[1] for s in sizes)} bytes in {args.out}")
    return run


def check_output(out, force):
    if not os.path.isdir(os.path.dirname(out)):
        raise Failed(f"{os.path.dirname(out)} is not a directory")
    if os.path.isdir(out):
        raise Failed(f"{out} is a directory")
    if os.path.lexists(out) and not force:
        raise Failed(f"{out} exists; use --force")


def cmd_file(args, note):
    if not os.path.isfile(args.big):
        raise Failed(f"{args.big} is not a regular file")
    check_output(args.out, args.force)
    block = args.block_size or DEFAULT_BLOCK
    piece = block * args.piece_blocks
    size = os.path.getsize(args.big)
    ranges = [(o, min(piece, size - o)) for o in range(0, size, piece)] or [(0, 0)]

    def run(client):
        token = uuid.uuid4().hex[:8]
        parts_dir = os.path.join(os.path.dirname(args.out) or ".",
                                 f".{os.path.basename(args.out)}.{token}.parts")
        temp = None
        os.mkdir(parts_dir)
        try:
            parts = [os.path.join(parts_dir, f"{i:08d}") for i in range(len(ranges))]
            futures = [client.submit(compress_piece, args.big, o, n, part, args.level,
                                     args.codec, args.threads, block,
                                     key=f"compress_piece-{token}-{i}")
                       for i, ((o, n), part) in enumerate(zip(ranges, parts))]
            run_tasks(client, futures, args.quiet)
            temp = _hidden_temp(args.out)
            with open(temp, "wb") as joined:
                for part in parts:
                    with open(part, "rb") as f:
                        shutil.copyfileobj(f, joined, 1 << 20)
                    os.unlink(part)
            # The index alone confirms the join: every piece a frame, the content all there.
            frames = ornik.list(temp)
            if len(frames) != len(ranges) or sum(f.content_size for f in frames) != size:
                raise Failed(f"the joined file has {len(frames)} frames, expected {len(ranges)}")
            shutil.copymode(args.big, temp)
            os.replace(temp, args.out)
            temp = None
            if not args.quiet:
                print(f"{args.big}: {size} -> {os.path.getsize(args.out)} bytes in "
                      f"{len(ranges)} frames, {args.out}")
        finally:
            shutil.rmtree(parts_dir, ignore_errors=True)
            if temp is not None and os.path.exists(temp):
                os.unlink(temp)
    return run


def cmd_restore(args, note):
    check_output(args.out, args.force)
    try:
        frames = [f for f in ornik.list(args.file) if not f.skippable]
    except ornik.OrnikError as e:
        raise Failed(f"{args.file}: {e}") from None
    if len(frames) == 1 and frames[0].block_count > 1:
        note(f"{args.file} is one frame, so it restores in one task; `file` writes many")
    offsets, total = [], 0
    for f in frames:
        offsets.append(total)
        total += f.content_size

    def run(client):
        temp = _hidden_temp(args.out)
        try:
            umask = os.umask(0o22)
            os.umask(umask)
            os.chmod(temp, 0o666 & ~umask)  # as a new file, not mkstemp's private mode
            with open(temp, "r+b") as f:
                f.truncate(total)
            token = uuid.uuid4().hex[:8]
            futures = [client.submit(restore_frame, args.file, f.position, f.frame_size,
                                     offset, f.content_size, temp,
                                     key=f"restore_frame-{token}-{i}")
                       for i, (f, offset) in enumerate(zip(frames, offsets))]
            run_tasks(client, futures, args.quiet)
            os.replace(temp, args.out)
            temp = None
            if not args.quiet:
                print(f"{args.file}: {len(frames)} frames, {total} bytes restored to {args.out}")
        finally:
            if temp is not None and os.path.exists(temp):
                os.unlink(temp)
    return run


def size_arg(text):
    """Bytes, or a number with K, M or G (powers of 2), within the frame's block size range."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    t = text.strip().upper()
    try:
        value = int(t[:-1]) * units[t[-1]] if t and t[-1] in units else int(t)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a size: {text!r}") from None
    if not MIN_BLOCK <= value <= MAX_BLOCK:
        raise argparse.ArgumentTypeError(f"{text} is outside 1M..{MAX_BLOCK} bytes")
    return value


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def parser():
    common = argparse.ArgumentParser(add_help=False)
    g = common.add_argument_group("cluster")
    g.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running scheduler, e.g. tcp://host:8786 (else a local cluster)")
    g.add_argument("--workers", type=positive, default=2, metavar="N",
                   help="local cluster: worker processes, one thread each (default 2)")
    g.add_argument("--threads", type=int, default=1, metavar="N",
                   help="threads each task codes with; 0 lets the codec choose (default 1)")
    g.add_argument("-q", "--quiet", action="store_true", help="no progress, notes or summary")
    g.add_argument("-f", "--force", action="store_true", help="overwrite existing outputs")
    c = argparse.ArgumentParser(add_help=False)
    g = c.add_argument_group("compression")
    g.add_argument("--level", type=int, default=5, choices=range(10), metavar="0..9",
                   help="memory option (default 5)")
    g.add_argument("--codec", default="ornik4", choices=["ornik4", "ornik4b"])
    g.add_argument("--block-size", type=size_arg, metavar="SIZE",
                   help="content bytes per block, 1M..2047M (default 64M)")

    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    t = sub.add_parser("tree", parents=[common, c], help="every file of a tree, a frame each")
    t.add_argument("src", metavar="SRC")
    t.add_argument("out", metavar="OUT", help="folder of the mirrored tree of .ornik files")
    t.set_defaults(plan=cmd_tree)
    f = sub.add_parser("file", parents=[common, c], help="one large file in pieces")
    f.add_argument("big", metavar="BIG")
    f.add_argument("out", metavar="OUT", help="the joined compressed file")
    f.add_argument("--piece-blocks", type=positive, default=1, metavar="N",
                   help="blocks per piece, each piece one task and one frame (default 1)")
    f.set_defaults(plan=cmd_file)
    r = sub.add_parser("restore", parents=[common], help="restore a file's frames in parallel")
    r.add_argument("file", metavar="FILE")
    r.add_argument("out", metavar="OUT")
    r.set_defaults(plan=cmd_restore)
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    # Workers open these paths from their own working folders.
    for name in ("src", "out", "big", "file"):
        if hasattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    def note(message):
        if not args.quiet:
            print(f"dask_compress: {message}", file=sys.stderr)

    try:
        run = args.plan(args, note)
        if args.scheduler:
            with Client(args.scheduler) as client:
                run(client)
        else:
            with LocalCluster(n_workers=args.workers, threads_per_worker=1,
                              dashboard_address=None,
                              silence_logs=logging.ERROR if args.quiet else logging.WARNING,
                              ) as cluster, Client(cluster) as client:
                run(client)
    except (Failed, OSError) as e:
        print(f"dask_compress: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
