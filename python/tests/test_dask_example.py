"""examples/dask_compress.py on a two-worker local cluster: every output restores exactly."""

import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

ornik = pytest.importorskip("ornik")
distributed = pytest.importorskip("distributed")

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "dask_compress.py"
COMMAND = ROOT / "build-release" / "ornik"
MIB = 1 << 20
# Level 1 keeps each worker's model small; a block of 1 MiB gives several pieces of a few MB.
COMPRESS = ["--level", "1", "--block-size", "1M"]


@pytest.fixture(scope="module")
def scheduler():
    # Worker processes, as on a real cluster: the tasks and their errors cross a pickle.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        yield cluster.scheduler_address


def run_example(scheduler, *args):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, args),
                           "--scheduler", scheduler],
                          capture_output=True, text=True, timeout=900)


def command_restores(path):
    """The frames at path as `ornik -d` restores them, or None without a built command."""
    if not COMMAND.exists():
        return None
    return subprocess.run([str(COMMAND), "-d", "-c", str(path)], capture_output=True,
                          check=True).stdout


def leftovers(folder):
    return [p for p in Path(folder).rglob(".*") if p.name.endswith((".tmp", ".parts"))]


def text(rng, size):
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choices(words, k=12)) + b"\n"
    return bytes(out[:size])


def test_tree(scheduler, tmp_path):
    rng = random.Random(17)
    src, out = tmp_path / "src", tmp_path / "out"
    files = {
        "top.txt": text(rng, 50_000),
        "empty": b"",
        "a/b/deep.txt": text(rng, 300_000),
        "a/noise.bin": rng.randbytes(20_000),
        "name with spaces.ornik": b"already has the suffix",
    }
    for rel, data in files.items():
        (src / rel).parent.mkdir(parents=True, exist_ok=True)
        (src / rel).write_bytes(data)
    (src / "empty dir").mkdir()
    (src / "link").symlink_to("top.txt")
    (src / "dirlink").symlink_to("a")
    os.mkfifo(src / "fifo")

    r = run_example(scheduler, "tree", src, out, *COMPRESS)
    assert r.returncode == 0, r.stderr
    for skipped in ("link", "dirlink", "fifo"):
        assert str(src / skipped) in r.stderr
    written = {str(p.relative_to(out)) for p in out.rglob("*") if p.is_file()}
    assert written == {rel + ".ornik" for rel in files}
    assert (out / "empty dir").is_dir()
    for rel, data in files.items():
        frame = (out / (rel + ".ornik")).read_bytes()
        assert ornik.decompress(frame) == data, rel
        assert command_restores(out / (rel + ".ornik")) in (None, data), rel
    assert not leftovers(out)

    # Existing outputs are refused before any task runs.
    r = run_example(scheduler, "tree", src, out, *COMPRESS)
    assert r.returncode == 1 and "--force" in r.stderr
    # An output folder inside the tree would compress its own outputs.
    r = run_example(scheduler, "tree", src, src / "out", *COMPRESS)
    assert r.returncode == 1 and "inside" in r.stderr


@pytest.mark.parametrize("size", [3 * MIB + 12_345, 0], ids=["pieces", "empty"])
def test_file_and_parallel_restore(scheduler, tmp_path, size):
    rng = random.Random(size)
    # Text around a stretch of noise, so the pieces code at different speeds.
    data = text(rng, size // 2) + rng.randbytes(min(size, 100_000))
    data += text(rng, size - len(data))
    big = tmp_path / "big.bin"
    big.write_bytes(data)
    joined = tmp_path / "big.bin.ornik"

    r = run_example(scheduler, "file", big, joined, *COMPRESS, "--quiet")
    assert r.returncode == 0, r.stderr
    frames = ornik.list(joined)
    # One frame per piece, each piece starting on a block boundary.
    pieces = max(1, -(-size // MIB))
    assert len(frames) == pieces
    assert [f.content_size for f in frames] == [min(MIB, size - i * MIB) for i in range(pieces)]
    assert all(f.block_size == MIB and f.block_count == (1 if size else 0) for f in frames)
    assert ornik.decompress(joined.read_bytes()) == data
    assert command_restores(joined) in (None, data)
    if COMMAND.exists():
        listing = subprocess.run([str(COMMAND), "-l", "--robot", str(joined)],
                                 capture_output=True, text=True, check=True).stdout
        file_line = listing.splitlines()[0].split("\t")
        assert file_line[0] == "file" and int(file_line[2]) == pieces

    restored = tmp_path / "restored.bin"
    r = run_example(scheduler, "restore", joined, restored, "--quiet")
    assert r.returncode == 0, r.stderr
    assert restored.read_bytes() == data
    assert not leftovers(tmp_path)
    if not size:
        return

    # A damaged frame fails its task, and with it the run: no output, no temporary left.
    damaged = tmp_path / "damaged.ornik"
    raw = bytearray(joined.read_bytes())
    victim = frames[2]
    raw[victim.position + victim.frame_size // 2] ^= 0x10
    damaged.write_bytes(raw)
    r = run_example(scheduler, "restore", damaged, tmp_path / "never.bin", "--quiet")
    assert r.returncode == 1
    assert "failed" in r.stderr and f"frame at byte {victim.position}" in r.stderr
    assert not (tmp_path / "never.bin").exists()
    assert not leftovers(tmp_path)
