"""Frames written by the ornik command restore in Python, and the other way round."""

import subprocess

import pytest

import ornik


@pytest.mark.parametrize("codec", ["ornik4", "ornik4b"])
def test_command_and_package_agree(ornik_command, tmp_path, sample, codec):
    src = tmp_path / "data.txt"
    src.write_bytes(sample)
    subprocess.run([ornik_command, "-q", "-1", f"--codec={codec}", "-k", str(src)], check=True)
    by_command = (tmp_path / "data.txt.ornik").read_bytes()
    assert ornik.list(by_command)[0].window_log == ornik.DEFAULT_WINDOW_LOG
    assert ornik.decompress(by_command) == sample
    # Same content, codec and options: the same bytes. The command turns the
    # stages on; the package leaves them to the caller.
    subprocess.run([ornik_command, "-q", "-1", "--no-long", f"--codec={codec}", "-c", str(src)],
                   check=True, stdout=open(tmp_path / "plain.ornik", "wb"))
    assert (
        ornik.compress(sample, memory_option=1, codec=codec, stages="all")
        == (tmp_path / "plain.ornik").read_bytes()
    )

    mine = tmp_path / "mine.ornik"
    with ornik.open(mine, "wb", memory_option=1, codec=codec) as f:
        f.write(sample)
    with ornik.open(mine, "ab", memory_option=0) as f:
        f.write(b"second frame")
    restored = subprocess.run([ornik_command, "-d", "-c", str(mine)], capture_output=True,
                              check=True).stdout
    assert restored == sample + b"second frame"
    listing = subprocess.run([ornik_command, "-l", "--robot", str(mine)], capture_output=True,
                             text=True, check=True).stdout
    frames = ornik.list(mine)
    size = sum(f.frame_size for f in frames)
    content = sum(f.content_size for f in frames)
    assert f"\t{len(frames)}\t2\t{size}\t{content}\t" in listing


def test_plain_stream_restores_with_the_command(ornik_command, tmp_path, sample):
    plain = tmp_path / "data.ok4b"
    plain.write_bytes(ornik.compress_plain(sample, codec="ornik4b", memory_option=2))
    restored = subprocess.run([ornik_command, "-d", "-c", "--plain=ornik4b", str(plain)],
                              capture_output=True, check=True).stdout
    assert restored == sample
