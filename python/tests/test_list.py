"""ornik.list: frames and blocks from footers and indexes, nothing decoded."""

import io
import pickle
import shutil
import subprocess

import pytest

import ornik


def test_blocks_and_frames(two_blocks, sample):
    data, frame = two_blocks
    meta = ornik.skippable_frame(0x90, b"payload")
    small = ornik.compress(sample, memory_option=2, codec="ornik4b")
    first, skip, second = ornik.list(frame + meta + small)

    assert not first.skippable and first.codec == "ornik4" and first.memory_option == 0
    assert (first.block_size, first.block_count) == (ornik.MIN_BLOCK_SIZE, 2)
    assert (first.position, first.frame_size, first.content_size) == (0, len(frame), len(data))
    b0, b1 = first.blocks
    assert (b0.size, b0.offset, b0.position) == (ornik.MIN_BLOCK_SIZE, 0, 20)
    assert (b1.size, b1.offset) == (3000, ornik.MIN_BLOCK_SIZE)
    assert b1.position == b0.position + 28 + b0.compressed_size
    # Each block's plain stream restores alone, cut out of the frame by its listing.
    plain = frame[b1.position + 20 : b1.position + 20 + b1.compressed_size]
    assert ornik.decompress_plain(plain, codec="ornik4") == data[b1.offset :]

    assert skip.skippable and skip.type == 0x90 and skip.position == len(frame)
    assert skip.frame_size == len(meta)
    # Written at option 2, recorded at 0: the smallest option 20 kB fills (docs/frame.md).
    assert (second.codec, second.memory_option, second.position) == ("ornik4b", 0, len(frame + meta))
    assert second.content_size == len(sample) and second.block_count == 1

    copy = pickle.loads(pickle.dumps(first))
    assert repr(copy) == repr(first) and copy.blocks[1].position == b1.position


def test_frame_info_pickles_its_codec_by_name(sample):
    (info,) = ornik.list(ornik.compress(sample, memory_option=0, codec="ornik4b"))
    state = info.__getstate__()
    assert "ornik4b" in state
    copy = pickle.loads(pickle.dumps(info))
    assert (copy.codec, copy.memory_option, copy.content_size) == ("ornik4b", 0, len(sample))
    forged = ornik.FrameInfo.__new__(ornik.FrameInfo)
    with pytest.raises(ornik.OrnikParameterError):
        forged.__setstate__(tuple("zip" if v == "ornik4b" else v for v in state))
    # Later fields come last: a state pickled before the window, or before the
    # bends, coded sections and stages, still loads.
    assert state[11] == info.window_log
    for fields in (11, 12):
        older = ornik.FrameInfo.__new__(ornik.FrameInfo)
        older.__setstate__(state[:fields])
        assert older.window_log == 0 and older.content_size == len(sample)
        assert older.stages == () and not older.bent_references


def test_checksum_is_xxh64_of_content(sample):
    (info,) = ornik.list(ornik.compress(b""))
    assert info.content_checksum == 0xEF46DB3751D8E999  # XXH64 of nothing
    xxhsum = shutil.which("xxhsum")
    if xxhsum:
        out = subprocess.run([xxhsum, "-H64", "-"], input=sample, capture_output=True, check=True)
        (info,) = ornik.list(ornik.compress(sample, memory_option=0))
        assert info.content_checksum == int(out.stdout.split()[0][-16:], 16)


def test_sources(tmp_path, sample):
    frame = ornik.compress(sample, memory_option=0)
    path = tmp_path / "f.ornik"
    path.write_bytes(b"lead" + frame)
    expected = repr(ornik.list(frame))

    def listed(source):
        return repr(ornik.list(source))

    assert listed(bytearray(frame)) == expected
    assert listed(memoryview(b"lead" + frame)[4:]) == expected
    with open(path, "rb") as f:
        f.read(4)
        assert listed(f) == expected
        assert f.tell() == 4  # left where it was
    with open(path, "rb", buffering=0) as f:
        f.seek(4)
        assert listed(f) == expected
    bio = io.BytesIO(b"lead" + frame)
    bio.seek(4)
    assert listed(bio) == expected

    class Stream(io.RawIOBase):  # not seekable: read forward
        def __init__(self, data):
            self._data = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, b):
            return self._data.readinto(b)

    assert listed(io.BufferedReader(Stream(frame))) == expected
    # A file object whose descriptor holds other bytes than it reads.
    wrapped = tmp_path / "f.ornik.ornik"
    wrapped.write_bytes(ornik.compress(frame, memory_option=0))
    with ornik.open(wrapped) as f:
        assert listed(f) == expected
    path.write_bytes(frame)
    assert listed(path) == listed(str(path)) == expected


def test_damage(tmp_path, sample):
    frame = bytearray(ornik.compress(sample, memory_option=0))
    frame[-30] ^= 0x01  # footer
    path = tmp_path / "bad.ornik"
    path.write_bytes(frame)
    for source in (frame, path):
        with pytest.raises(ornik.OrnikError) as caught:
            ornik.list(source)
        assert caught.value.code == "damagedHeader"
    with pytest.raises(FileNotFoundError):
        ornik.list(tmp_path / "missing")
    with pytest.raises(TypeError):
        ornik.list(12)
