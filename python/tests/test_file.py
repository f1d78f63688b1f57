"""ornik.open and OrnikFile: modes, file objects, and the standard library's users."""

import io
import shutil
import tarfile

import pytest

import ornik


def test_write_then_read(tmp_path, sample):
    path = tmp_path / "a.ornik"
    with ornik.open(path, "wb", memory_option=0, codec="ornik4b") as f:
        assert isinstance(f, io.BufferedIOBase) and f.writable() and not f.readable()
        assert f.write(sample[:100]) == 100
        assert f.write(memoryview(sample)[100:]) == len(sample) - 100
        assert f.tell() == len(sample)
    assert f.closed
    assert ornik.decompress(path.read_bytes()) == sample
    assert ornik.list(path)[0].codec == "ornik4b"

    with ornik.open(str(path)) as f:
        assert f.mode == "rb" and f.name == str(path) and f.readable()
        assert f.peek(1)[:5] == sample[:5]
        assert f.read(5) == sample[:5]
        assert f.read1(10) == sample[5:15]
        buf = bytearray(10)
        assert f.readinto(buf) == 10 and buf == sample[15:25]
        assert f.readline() == sample[25 : sample.index(b"\n", 25) + 1]
        assert f.tell() == sample.index(b"\n", 25) + 1
        assert f.seek(1000) == 1000 and f.read(10) == sample[1000:1010]
        assert f.seek(-10, io.SEEK_CUR) == 1000  # back: restarts from the first frame
        assert f.seek(0, io.SEEK_END) == len(sample) and f.read() == b""
        f.seek(50)
        assert f.read() == sample[50:]
    with pytest.raises(ValueError):
        f.read()


def test_modes(tmp_path, sample):
    path = tmp_path / "m.ornik"
    with ornik.open(path, "xb", memory_option=0) as f:
        f.write(sample[:1000])
    with pytest.raises(FileExistsError):
        ornik.open(path, "xb")
    with ornik.open(path, "ab", codec="ornik4b") as f:  # a second frame
        f.write(sample[1000:])
    assert [i.codec for i in ornik.list(path)] == ["ornik4", "ornik4b"]
    with ornik.open(path) as f:
        assert f.read() == sample

    with ornik.open(path, "wt", memory_option=0, encoding="utf-8", newline="\r\n") as f:
        f.write("päivää\nmaailma\n")
    assert ornik.decompress(path.read_bytes()) == "päivää\r\nmaailma\r\n".encode()
    with ornik.open(path, "at", memory_option=0, encoding="latin-1") as f:
        f.write("ä")  # not UTF-8
    with ornik.open(path, "rt", encoding="utf-8", errors="replace") as f:
        assert f.readlines() == ["päivää\n", "maailma\n", "\ufffd"]

    # An empty file reads as empty; writing nothing leaves one empty frame.
    path.write_bytes(b"")
    assert ornik.open(path).read() == b""
    with ornik.open(path, "w"):
        pass
    assert ornik.list(path)[0].content_size == 0 and ornik.open(path).read() == b""


@pytest.mark.parametrize(
    "mode, kwargs, error",
    [
        ("rw", {}, ValueError),
        ("rbt", {}, ValueError),
        ("rb", {"encoding": "utf-8"}, ValueError),
        ("wb", {"memory_option": 12}, ornik.OrnikParameterError),
        ("wb", {"level": 12}, ornik.OrnikParameterError),
        ("wb", {"codec": "gz"}, ornik.OrnikParameterError),
        ("wb", {"threads": 300}, ornik.OrnikParameterError),
        ("wb", {"memory_option": 9, "memory_limit": 100 << 20}, ornik.OrnikError),
        ("rb", {"memory_limit": -1}, ornik.OrnikParameterError),
        ("rb", {"threads": 300}, ornik.OrnikParameterError),
    ],
)
def test_bad_arguments_create_nothing(tmp_path, mode, kwargs, error):
    path = tmp_path / "never"
    with pytest.raises(error):
        ornik.open(path, mode, **kwargs)
    assert not path.exists()
    with pytest.raises(TypeError):
        ornik.open(42.0)


def test_file_objects(tmp_path, sample):
    raw = io.BytesIO()
    with ornik.open(raw, "wb", memory_option=0) as f:
        shutil.copyfileobj(io.BytesIO(sample), f, 4096)
    assert not raw.closed  # a file object passed in is not closed
    frame = raw.getvalue()
    assert ornik.decompress(frame) == sample

    out = io.BytesIO()
    with ornik.open(io.BytesIO(frame + frame)) as f:
        shutil.copyfileobj(f, out)
    assert out.getvalue() == sample + sample

    # A pipe-like source that cannot seek: reads forward, refuses to go back.
    class Pipe(io.BytesIO):
        def seekable(self):
            return False

    with ornik.OrnikFile(Pipe(frame)) as f:
        assert not f.seekable()
        assert f.read(10) == sample[:10]
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"x")


def test_damage_while_reading(tmp_path, sample):
    frame = ornik.compress(sample, memory_option=0)
    for data, code in [(frame[:-3], "truncated"), (frame + b"zz", "trailingData")]:
        with ornik.open(io.BytesIO(data)) as f, pytest.raises(ornik.OrnikError) as caught:
            f.read()
        assert caught.value.code == code


@pytest.mark.parametrize("cut", [3, 200], ids=["in the footer", "in the body"])
def test_cut_file_raises_eof_error(tmp_path, sample, cut):
    # As a cut file read through lzma, bz2 or gzip: an EOFError, and the library's code.
    path = tmp_path / "cut.ornik"
    path.write_bytes(ornik.compress(sample, memory_option=0)[:-cut])
    for mode in ("rb", "rt"):
        with ornik.open(path, mode) as f, pytest.raises(EOFError) as caught:
            f.read()
        assert isinstance(caught.value, ornik.OrnikError) and caught.value.code == "truncated"
    with pytest.raises(ornik.OrnikTruncatedError):
        ornik.decompress(path.read_bytes())


def test_tarfile(tmp_path, sample):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.txt").write_bytes(sample)
    (tmp_path / "src" / "b.bin").write_bytes(bytes(range(256)) * 10)
    archive = tmp_path / "src.tar.ornik"
    with ornik.open(archive, "wb", memory_option=0) as f, tarfile.open(fileobj=f, mode="w") as tar:
        tar.add(tmp_path / "src", arcname="src")
    with ornik.open(archive) as f, tarfile.open(fileobj=f) as tar:
        assert sorted(tar.getnames()) == ["src", "src/a.txt", "src/b.bin"]
        assert tar.extractfile("src/a.txt").read() == sample
    # Streaming mode, as a pipe would be read.
    with ornik.open(archive) as f, tarfile.open(fileobj=f, mode="r|") as tar:
        names = [m.name for m in tar]
    assert "src/b.bin" in names
