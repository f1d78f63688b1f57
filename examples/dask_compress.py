#!/usr/bin/env python3
"""Compress a tree on a Dask cluster with ornik.dask, restore it, and compare.

    venv/bin/python examples/dask_compress.py SRC WORK [SCHEDULER]

Writes WORK/frames (a frame per file of SRC) and WORK/restored, on the cluster at the
scheduler's address (e.g. tcp://host:8786) or else on a local one of two processes. On a real
cluster SRC and WORK must be on a file system every worker sees at the same path. The
command line `python -m ornik.dask tree|file|restore|restore-tree` does each step alone.
"""

import contextlib
import filecmp
import os
import stat
import sys

from dask.distributed import Client, LocalCluster

import ornik.dask


def regular_files(root):
    """Relative paths of the regular files under root (links and special files are skipped)."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                found.add(os.path.relpath(path, root))
    return found


def main(src, work, scheduler=None):
    frames, restored = os.path.join(work, "frames"), os.path.join(work, "restored")
    with contextlib.ExitStack() as stack:
        if scheduler is None:
            scheduler = stack.enter_context(
                LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None)
            )
        client = stack.enter_context(Client(scheduler))
        # Level 1 and blocks of 1 MiB keep the models small; 5 and 64 MiB are the defaults.
        done = ornik.dask.compress_tree(
            src, frames, client=client, memory_option=1, block_size=ornik.MIN_BLOCK_SIZE
        )
        print(
            f"{len(done.written)} files, {done.content_bytes} -> {done.compressed_bytes} "
            f"bytes, {len(done.skipped)} links or special files skipped"
        )
        ornik.dask.restore_tree(frames, restored, client=client)
    files = regular_files(src)
    if files != regular_files(restored) or not all(
        filecmp.cmp(os.path.join(src, rel), os.path.join(restored, rel), shallow=False)
        for rel in files
    ):
        print("the restored tree differs", file=sys.stderr)
        return 1
    print(f"{restored} holds the same {len(files)} files")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.split("\n\n")[1].strip())
    sys.exit(main(*sys.argv[1:]))
