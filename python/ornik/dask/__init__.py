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
and every worker needs this package (each call first asks every worker for
its version, and refuses a cluster where one lacks it). Each task codes with ``threads`` threads
(default 1: give the workers one thread each and the cores are not
oversubscribed) and holds its input, its output and the model in memory.

An output appears only complete: it is written under a hidden temporary name
beside it and renamed when done. A failed task fails the call with RunError,
which names every failed task and holds their exceptions (``errors``: an
OrnikError keeps its ``code``); compress_tree and restore_tree let the other
files finish, compress_file and restore_file stop at the first failure and
leave no output. Existing outputs are refused unless ``force`` (overwrite
them) or ``resume`` (keep those complete and checked, redo the rest).

Progress goes to standard error when it is a terminal (``progress=`` forces
it on or off); notes about skipped inputs go to the logger "ornik.dask".

Dask's distributed scheduler is needed only when a call runs (Debian:
python3-distributed). ``python -m ornik.dask --help`` is the command line.

The tasks that run on the workers live in ornik.dask._tasks, the calls in
ornik.dask._client, the command line in ornik.dask._command.
"""

from ._client import (
    SUFFIX,
    RunError,
    Summary,
    compress_file,
    compress_tree,
    restore_file,
    restore_tree,
)
from ._command import main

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
