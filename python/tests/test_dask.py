"""ornik.dask on a two-worker local cluster: trees, large files, damage and reruns."""

import os
import random
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

import ornik

distributed = pytest.importorskip("distributed")
from ornik import dask as od  # noqa: E402 (after the skip without Dask)

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "dask_compress.py"
COMMAND = ROOT / "build-release" / "ornik"
MIB = 1 << 20
# Level 1 keeps each worker's model small; blocks of 1 MiB give several pieces of a few MB.
COMPRESS = dict(memory_option=1, block_size=MIB)
COMPRESS_ARGS = ["--memory-option", "1", "--block-size", "1M"]


@pytest.fixture(scope="module")
def cluster():
    # Worker processes, as on a real cluster: the tasks and their errors cross a pickle.
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster:
        yield cluster


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster) as client:
        yield client


def text(rng, size):
    words = [
        bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(2000)
    ]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choices(words, k=12)) + b"\n"
    return bytes(out[:size])


def command_restores(path):
    """The frames at path as `ornik -d` restores them, or None without a built command."""
    if not COMMAND.exists():
        return None
    return subprocess.run(
        [str(COMMAND), "-d", "-c", str(path)], capture_output=True, check=True
    ).stdout


def leftovers(folder):
    return [p for p in Path(folder).rglob(".*") if p.name.endswith((".tmp", ".parts"))]


def files_under(folder):
    """{relative path: bytes} of the regular files under folder, links not followed."""
    found = {}
    for path in Path(folder).rglob("*"):
        if path.is_file() and not path.is_symlink():
            found[str(path.relative_to(folder))] = path.read_bytes()
    return found


def make_tree(root, files):
    for rel, data in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_bytes(data)


def flip(path, position):
    raw = bytearray(path.read_bytes())
    raw[position] ^= 0x10
    path.write_bytes(raw)


def damage_block(path, frame=0):
    """Flips a bit inside the coded body of a frame's first block: the header, index and
    footer still check, so only restoring finds it."""
    block = ornik.list(path)[frame].blocks[0]
    flip(path, block.position + 20 + block.compressed_size // 2)


def joined_frames(data, piece):
    """data in frames of piece bytes each, joined, as compress_file writes them (memory_option 0)."""
    return b"".join(
        ornik.compress(data[o : o + piece], memory_option=0, block_size=MIB)
        for o in range(0, len(data), piece)
    )


def test_tree_and_tree_restore(client, cluster, tmp_path, caplog):
    rng = random.Random(17)
    src, out, back = tmp_path / "src", tmp_path / "out", tmp_path / "back"
    files = {
        "top.txt": text(rng, 50_000),
        "empty": b"",
        "a/b/deep.txt": text(rng, 300_000),
        "a/b/c/empty too": b"",
        "a/noise.bin": rng.randbytes(20_000),
        "name with spaces.ornik": b"already has the suffix",
    }
    make_tree(src, files)
    (src / "empty dir" / "nested").mkdir(parents=True)
    (src / "link").symlink_to("top.txt")
    (src / "a" / "dirlink").symlink_to("b")
    os.mkfifo(src / "a" / "b" / "fifo")
    os.chmod(src / "top.txt", 0o640)
    os.utime(src / "top.txt", ns=(1_000_000_000, 1_234_567_890_123_456_789))

    s = od.compress_tree(src, out, client=client, **COMPRESS)
    skipped = {str(src / p) for p in ("link", "a/dirlink", "a/b/fifo")}
    assert set(s.skipped) == skipped
    assert skipped <= {r.getMessage().split(" ", 3)[-1] for r in caplog.records}
    assert files_under(out).keys() == {rel + ".ornik" for rel in files}
    assert sorted(s.written) == sorted(str(out / (rel + ".ornik")) for rel in files)
    assert not s.kept
    assert s.content_bytes == sum(map(len, files.values()))
    for rel, data in files.items():
        assert ornik.decompress((out / (rel + ".ornik")).read_bytes()) == data, rel
        assert command_restores(out / (rel + ".ornik")) in (None, data), rel
    assert (out / "empty dir" / "nested").is_dir()
    top = os.stat(out / "top.txt.ornik")
    assert stat.S_IMODE(top.st_mode) == 0o640 and top.st_mtime_ns == 1_234_567_890_123_456_789
    assert not leftovers(out)

    # The restore skips what is not a frame file, and gives back names, mode and times.
    (out / "notes.txt").write_bytes(b"not compressed")
    os.mkfifo(out / "a" / "fifo")
    s = od.restore_tree(out, back, client=cluster.scheduler_address)
    assert set(s.skipped) == {str(out / "notes.txt"), str(out / "a" / "fifo")}
    assert files_under(back) == files
    assert (back / "empty dir" / "nested").is_dir()
    top = os.stat(back / "top.txt")
    assert stat.S_IMODE(top.st_mode) == 0o640 and top.st_mtime_ns == 1_234_567_890_123_456_789
    assert not leftovers(back)


def refusal_cases():
    def tree(src, out):
        return od.compress_tree(src, out)

    def restore_tree(src, out):
        return od.restore_tree(src, out)

    def file(src, out):
        return od.compress_file(src, out)

    def restore(src, out):
        return od.restore_file(src, out)

    return [
        (tree, "missing", "out", "is not a directory"),
        (tree, "src", "src/out", "inside"),
        (tree, "src", "done", "exist"),
        (restore_tree, "done", "src", "exist"),
        (file, "src", "big.ornik", "not a regular file"),
        (file, "src/f", "missing/f.ornik", "is not a directory"),
        (file, "src/f", "src", "is a directory"),
        (file, "src/f", "src/f", "is its input"),
        (restore, "src/f", "f", "Not a ornik frame"),
        (restore, "done/f.ornik", "done/f.ornik", "is its input"),
        (restore, "done/f.ornik", "src/f", "exist"),
    ]


@pytest.mark.parametrize(
    "call, src, out, message", refusal_cases(), ids=lambda c: getattr(c, "__name__", None)
)
def test_refusals_come_before_any_cluster(tmp_path, call, src, out, message):
    # No client is given: a refusal must not need the local cluster it would start.
    make_tree(tmp_path / "src", {"f": b"plain text, no frame"})
    (tmp_path / "done").mkdir()
    (tmp_path / "done" / "f.ornik").write_bytes(ornik.compress(b"plain text, no frame", memory_option=0))
    before = files_under(tmp_path)
    with pytest.raises(od.RunError, match=message):
        call(tmp_path / src, tmp_path / out)
    assert files_under(tmp_path) == before


@pytest.mark.parametrize("size", [3 * MIB + 12_345, 0], ids=["pieces", "empty"])
def test_file_and_parallel_restore(client, tmp_path, capsys, size):
    rng = random.Random(size)
    # Text around a stretch of noise, so the pieces code at different speeds.
    data = text(rng, size // 2) + rng.randbytes(min(size, 100_000))
    data += text(rng, size - len(data))
    big = tmp_path / "big.bin"
    big.write_bytes(data)
    joined = tmp_path / "big.bin.ornik"

    s = od.compress_file(big, joined, client=client, **COMPRESS)
    assert s.written == [str(joined)] and s.compressed_bytes == joined.stat().st_size
    frames = ornik.list(joined)
    # One frame per piece, each piece starting on a block boundary.
    pieces = max(1, -(-size // MIB))
    assert [f.content_size for f in frames] == [min(MIB, size - i * MIB) for i in range(pieces)]
    assert all(f.block_size == MIB and f.block_count == (1 if size else 0) for f in frames)
    assert ornik.decompress(joined.read_bytes()) == data
    assert command_restores(joined) in (None, data)
    # Progress only where a terminal shows it, unless asked for.
    assert capsys.readouterr().err == ""

    restored = tmp_path / "restored.bin"
    od.restore_file(joined, restored, client=client, progress=True)
    assert restored.read_bytes() == data
    assert f"restoring {pieces}/{pieces}" in capsys.readouterr().err
    assert not leftovers(tmp_path)


def test_damaged_frame_fails_restore_and_names_it(client, tmp_path):
    rng = random.Random(5)
    data = text(rng, 3 * MIB)
    damaged = tmp_path / "damaged.ornik"
    damaged.write_bytes(joined_frames(data, MIB))
    victim = ornik.list(damaged)[1]
    flip(damaged, victim.position + victim.frame_size // 2)

    with pytest.raises(od.RunError) as e:
        od.restore_file(damaged, tmp_path / "never.bin", client=client)
    assert len(e.value.failures) == 1
    assert f"frame at byte {victim.position}" in e.value.failures[0]
    # The task's error reaches the caller as the library's, with its code.
    (error,) = e.value.errors
    assert type(error) is ornik.OrnikError and error.code == "checksumMismatch"
    assert e.value.__cause__ is error
    assert not (tmp_path / "never.bin").exists()
    assert not leftovers(tmp_path)

    # In a tree, the other files are restored; the damaged one is named and not written.
    tree = tmp_path / "tree"
    make_tree(tree, {"ok.ornik": ornik.compress(b"fine", memory_option=0), "sub/bad.ornik": b""})
    os.replace(damaged, tree / "sub" / "bad.ornik")
    with pytest.raises(od.RunError) as e:
        od.restore_tree(tree, tmp_path / "back", client=client)
    assert [m.split(":")[0] for m in e.value.failures] == [str(tree / "sub" / "bad.ornik")]
    assert [err.code for err in e.value.errors] == ["checksumMismatch"]
    assert files_under(tmp_path / "back") == {"ok": b"fine"}
    assert not leftovers(tmp_path)


def test_rerun_keeps_complete_outputs_and_redoes_the_rest(client, tmp_path):
    rng = random.Random(3)
    src, out, back = tmp_path / "src", tmp_path / "out", tmp_path / "back"
    files = {f"f{i}.txt": text(rng, 40_000 + i) for i in range(5)}
    files["empty"] = b""
    files["g.txt"] = text(rng, 30_000)
    make_tree(src, files)
    od.compress_tree(src, out, client=client, **COMPRESS)
    od.restore_tree(out, back, client=client)

    def ino(path):
        return os.stat(path).st_ino

    kept = {rel: ino(out / (rel + ".ornik")) for rel in ("f4.txt", "empty")}
    (out / "f0.txt.ornik").write_bytes((out / "f0.txt.ornik").read_bytes()[:-100])  # cut short
    flip(out / "f1.txt.ornik", -10)  # its footer
    files["f2.txt"] = files["f2.txt"][:-1] + b"!"  # the source changed, not its size
    (src / "f2.txt").write_bytes(files["f2.txt"])
    (out / "f3.txt.ornik").write_bytes(
        ornik.compress(files["f3.txt"], memory_option=1, codec="ornik4b", block_size=MIB)
    )  # complete, but another codec
    damage_block(out / "g.txt.ornik")  # lists and matches the file, but does not restore
    s = od.compress_tree(src, out, client=client, resume=True, **COMPRESS)
    assert s.kept == sorted(str(out / (rel + ".ornik")) for rel in kept)
    assert s.written == [str(out / f"{n}.txt.ornik") for n in ("f0", "f1", "f2", "f3", "g")]
    assert {rel: ino(out / (rel + ".ornik")) for rel in kept} == kept
    for rel, data in files.items():
        frame = (out / (rel + ".ornik")).read_bytes()
        # 40 kB or less: written at option 0, the smallest that fits (docs/frame.md)
        assert ornik.decompress(frame) == data and ornik.list(frame)[0].memory_option == 0, rel

    # Restored files: one damaged in place, one cut short, one missing.
    flip(back / "f0.txt", 1000)
    (back / "f1.txt").write_bytes(files["f1.txt"][:-1])
    (back / "f3.txt").unlink()
    s = od.restore_tree(out, back, client=client, resume=True)
    assert s.written == [str(back / f"f{i}.txt") for i in range(4)]
    assert s.kept == [str(back / n) for n in ("empty", "f4.txt", "g.txt")]
    assert files_under(back) == files
    assert not leftovers(tmp_path)


def test_rerun_of_one_large_file(client, tmp_path):
    data = text(random.Random(4), 2 * MIB + 1)
    big, joined, restored = tmp_path / "big", tmp_path / "big.ornik", tmp_path / "restored"
    big.write_bytes(data)
    od.compress_file(big, joined, client=client, **COMPRESS)
    od.restore_file(joined, restored, client=client)
    assert od.compress_file(big, joined, client=client, resume=True, **COMPRESS).kept
    assert od.restore_file(joined, restored, client=client, resume=True).kept

    # A damaged block in one piece's frame: the file lists and its checks match, yet it is redone.
    damage_block(joined, frame=1)
    assert od.compress_file(big, joined, client=client, resume=True, **COMPRESS).written
    assert ornik.decompress(joined.read_bytes()) == data

    # A frame missing from the end, or a piece restored wrong, is redone.
    joined.write_bytes(joined.read_bytes()[: ornik.list(joined)[-1].position])
    flip(restored, MIB + 7)
    assert od.compress_file(big, joined, client=client, resume=True, **COMPRESS).written
    assert ornik.decompress(joined.read_bytes()) == data
    assert od.restore_file(joined, restored, client=client, resume=True).written
    assert restored.read_bytes() == data
    # Pieces of another size are not this call's output.
    s = od.compress_file(big, joined, client=client, resume=True, piece_blocks=2, **COMPRESS)
    assert s.written and len(ornik.list(joined)) == 2


def test_frame_options_pass_through(client, tmp_path):
    # Each frame is the one ornik.compress writes with the same window, bends,
    # coded sections and stages, and lists them.
    rng = random.Random(5)
    files = {"a.txt": text(rng, 50_000), "b.txt": text(rng, 20_000)}
    make_tree(tmp_path / "src", files)
    window = dict(window_log=ornik.MIN_WINDOW_LOG, bent_references=True, coded_sections=True,
                  stages="all", **COMPRESS)
    od.compress_tree(tmp_path / "src", tmp_path / "out", client=client, **window)
    for rel, data in files.items():
        assert (tmp_path / "out" / (rel + ".ornik")).read_bytes() == ornik.compress(data, **window)

    big = text(rng, 2 * MIB + 7)
    (tmp_path / "big").write_bytes(big)
    od.compress_file(tmp_path / "big", tmp_path / "big.ornik", client=client, **window)
    pieces = [big[o : o + MIB] for o in range(0, len(big), MIB)]
    assert (tmp_path / "big.ornik").read_bytes() == b"".join(
        ornik.compress(p, **window) for p in pieces
    )
    info = ornik.list(tmp_path / "big.ornik")[0]
    assert (info.window_log, info.bent_references, info.coded_sections, info.stages) == (
        ornik.MIN_WINDOW_LOG, True, True, ornik.STAGES)
    # A rerun keeps what it wrote when the frames record what is asked for,
    # and writes again what they do not.
    rerun = od.compress_file(
        tmp_path / "big", tmp_path / "big.ornik", client=client, resume=True, **window
    )
    assert rerun.kept
    rerun = od.compress_tree(tmp_path / "src", tmp_path / "out", client=client, resume=True,
                             **dict(window, stages=None))
    assert len(rerun.written) == len(files) and not rerun.kept
    assert ornik.list(tmp_path / "out" / "a.txt.ornik")[0].stages == ()
    assert ornik.decompress((tmp_path / "big.ornik").read_bytes()) == big
    with pytest.raises(ValueError, match="unknown stage 'x87'"):
        od.compress_tree(tmp_path / "src", tmp_path / "out2", client=client, stages="x87")


@pytest.mark.parametrize("value", ["19", "33", "3M", "8G", "x", ""])
def test_command_line_refuses_bad_windows(tmp_path, capsys, value):
    with pytest.raises(SystemExit) as caught:
        od.main(["tree", str(tmp_path), str(tmp_path / "out"), f"--long={value}"])
    assert caught.value.code == 2
    assert "--long" in capsys.readouterr().err
    assert not (tmp_path / "out").exists()


def test_command_line_long(cluster, tmp_path):
    data = text(random.Random(6), 30_000)
    (tmp_path / "a.txt").write_bytes(data)
    cases = [
        ([], {}),  # off unless asked for, as in the library
        # Alone, and before a file: not its value.
        (["--long"], dict(window_log=ornik.DEFAULT_WINDOW_LOG)),
        (["--long=21"], dict(window_log=21)),
        (["--long=4G"], dict(window_log=32)),
        (
            ["--long=21", "--bend", "--coded-sections", "--stages=all", "--no-bend"],
            dict(window_log=21, coded_sections=True, stages="all"),
        ),
        (["--long=21", "--bend", "--stages=x86"], dict(window_log=21, bent_references=True,
                                                       stages="x86")),
    ]
    for args, options in cases:
        out = tmp_path / "a.ornik"
        r = run_module(cluster, "file", *args, tmp_path / "a.txt", out, *COMPRESS_ARGS, "-q", "-f")
        assert r.returncode == 0, (args, r.stderr)
        assert out.read_bytes() == ornik.compress(data, **options, **COMPRESS), args


@pytest.mark.parametrize(
    "argv, message",
    [
        # A window after a bare --long, with two paths or one after it.
        (["tree", "--long", "27", "SRC", "OUT"], "--long=27"),
        (["file", "--long", "512M", "OUT"], "--long=512M"),
        # -r is recursive for ornik; here it once meant --resume.
        (["tree", "-r", "SRC", "OUT"], "--resume"),
    ],
)
def test_command_line_refuses_what_it_could_misread(tmp_path, capsys, monkeypatch, argv, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "SRC").mkdir()
    with pytest.raises(SystemExit) as caught:
        od.main(argv)
    assert caught.value.code == 2
    assert message in capsys.readouterr().err
    assert sorted(os.listdir(tmp_path)) == ["SRC"]


def test_workers_without_the_package_are_refused(tmp_path):
    # A worker that cannot import ornik: tasks would not even unpickle there.
    preload = tmp_path / "no_ornik.py"
    preload.write_text("import sys\nsys.modules['ornik'] = None\n")
    make_tree(tmp_path / "src", {"a.txt": b"text"})
    with distributed.LocalCluster(
        n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
        preload=[str(preload)],
    ) as cluster:
        with pytest.raises(od.RunError, match="install the same ornik package") as e:
            od.compress_tree(tmp_path / "src", tmp_path / "out", client=cluster.scheduler_address)
    assert "1 of 1 worker" in str(e.value) and "ModuleNotFoundError" in str(e.value)
    assert not (tmp_path / "out").exists()


def test_interrupt_ends_with_one_line(tmp_path):
    rng = random.Random(9)
    make_tree(tmp_path / "src", {f"f{i}.txt": text(rng, 2 * MIB) for i in range(8)})
    out = tmp_path / "out"
    # As from a terminal: Ctrl-C reaches the whole process group, with Python's handler on
    # in the command (this test's own process may have been started with SIGINT ignored).
    code = (
        "import runpy, signal, sys\n"
        "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
        "sys.argv[0] = 'ornik.dask'\n"
        "runpy.run_module('ornik.dask', run_name='__main__', alter_sys=True)\n"
    )
    run = subprocess.Popen(
        [sys.executable, "-c", code, "tree", str(tmp_path / "src"), str(out), "--workers", "1",
         *COMPRESS_ARGS],
        stderr=subprocess.PIPE, text=True, start_new_session=True,
    )
    # The output folder appears once the cluster is up and the tasks are going out.
    while not out.exists() and run.poll() is None:
        time.sleep(0.1)
    os.killpg(run.pid, signal.SIGINT)
    _, err = run.communicate(timeout=600)
    assert (run.returncode, err) == (130, "ornik.dask: interrupted\n")



def test_an_interrupt_swallowed_by_a_callback_still_ends_the_run(capsys):
    # Ctrl-C can land in a callback whose exception Python only reports ("Exception ignored",
    # as in a garbage-collector callback of the cluster's library); the run must end anyway.
    from ornik.dask._command import _interrupt_reaches_main

    class Swallowing:
        def __del__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        with _interrupt_reaches_main():
            Swallowing()
            for _ in range(1000):
                time.sleep(0.001)
    assert capsys.readouterr().err == ""

def run_module(cluster, *args):
    return subprocess.run(
        [sys.executable, "-m", "ornik.dask", *map(str, args), "--scheduler",
         cluster.scheduler_address],
        capture_output=True, text=True, timeout=900,
    )


def test_command_line(cluster, tmp_path):
    src, out, back = tmp_path / "src", tmp_path / "out", tmp_path / "back"
    files = {"a.txt": text(random.Random(1), 30_000), "sub/empty": b""}
    make_tree(src, files)
    os.mkfifo(src / "fifo")

    r = run_module(cluster, "tree", src, out, *COMPRESS_ARGS)
    assert r.returncode == 0, r.stderr
    # Notes, but no progress line: standard error is not a terminal.
    assert r.stderr == f"ornik.dask: skipping special file {src / 'fifo'}\n"
    assert r.stdout.startswith("2 files, 30000 -> ")
    r = run_module(cluster, "tree", src, out, *COMPRESS_ARGS)
    assert r.returncode == 1 and "force" in r.stderr
    r = run_module(cluster, "tree", src, out, *COMPRESS_ARGS, "--resume", "--quiet")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    r = run_module(cluster, "restore-tree", out, back)
    assert r.returncode == 0, r.stderr
    assert files_under(back) == files

    r = run_module(cluster, "file", src / "a.txt", tmp_path / "a.ornik", *COMPRESS_ARGS, "-q")
    assert r.returncode == 0, r.stderr
    r = run_module(cluster, "restore", tmp_path / "a.ornik", tmp_path / "a.txt")
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "a.txt").read_bytes() == files["a.txt"]
    r = run_module(cluster, "restore", src / "a.txt", tmp_path / "b.txt")
    assert r.returncode == 1 and str(src / "a.txt") in r.stderr


def test_example(cluster, tmp_path):
    make_tree(tmp_path / "src", {"x/y.txt": b"example " * 1000, "empty": b""})
    r = subprocess.run(
        [sys.executable, str(EXAMPLE), tmp_path / "src", tmp_path / "work",
         cluster.scheduler_address],
        capture_output=True, text=True, timeout=900,
    )
    assert r.returncode == 0, r.stderr
    assert files_under(tmp_path / "work" / "restored") == files_under(tmp_path / "src")


def test_imports_without_dask(tmp_path):
    # The package works without Dask; ornik.dask says what is missing when a call runs.
    (tmp_path / "src").mkdir()
    code = (
        "import sys; sys.modules['distributed'] = None\n"
        "import ornik.dask\n"
        "try:\n"
        f"    ornik.dask.compress_tree({str(tmp_path / 'src')!r}, {str(tmp_path / 'out')!r})\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "python3-distributed" in r.stdout
