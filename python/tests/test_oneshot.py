"""compress/decompress, the plain calls, and how failures are reported."""

import array
import pickle

import pytest

import ornik


@pytest.mark.parametrize("codec", ["ornik4", "ornik4b"])
@pytest.mark.parametrize(
    "make",
    [bytes, bytearray, memoryview, lambda b: array.array("B", b), lambda b: memoryview(b)[3:]],
    ids=["bytes", "bytearray", "memoryview", "array", "slice"],
)
def test_round_trip_any_buffer(sample, codec, make):
    data = make(sample)
    frame = ornik.compress(data, level=0, codec=codec)
    assert isinstance(frame, bytes)
    assert ornik.decompress(memoryview(frame)) == bytes(data)
    plain = ornik.compress_plain(data, codec, 0)
    assert ornik.decompress_plain(bytearray(plain), codec) == bytes(data)


def test_multibyte_items_are_taken_as_their_bytes():
    data = array.array("i", range(1000))
    assert ornik.decompress(ornik.compress(data, level=0)) == data.tobytes()
    np = pytest.importorskip("numpy")
    grid = np.arange(1000, dtype=np.float64).reshape(10, 100)
    assert ornik.decompress(ornik.compress(grid, level=0)) == grid.tobytes()
    with pytest.raises(BufferError):
        ornik.compress(grid[:, 1])


@pytest.mark.parametrize("codec", ["ornik4", "ornik4b"])
def test_empty_input(codec):
    frame = ornik.compress(b"", codec=codec)
    assert len(frame) == 64  # header, end marker and footer only
    assert ornik.decompress(frame) == b""
    assert ornik.decompress_plain(ornik.compress_plain(b"", codec), codec) == b""


def test_frame_records_options(sample):
    (info,) = ornik.list(ornik.compress(sample, level=3, codec="ornik4b"))
    assert (info.codec, info.level, info.block_size) == ("ornik4b", 3, ornik.DEFAULT_BLOCK_SIZE)
    assert info.content_size == len(sample)


def test_joined_frames_and_skippable_frames(sample):
    a = ornik.compress(sample[:5000], level=0)
    b = ornik.compress(sample[5000:], level=0, codec="ornik4b")
    meta = ornik.skippable_frame(0x80, b"any metadata")
    assert ornik.decompress(a + meta + b + meta) == sample


def test_threads_do_not_change_the_frame(two_blocks):
    data, frame = two_blocks
    assert ornik.compress(data, level=0, block_size=ornik.MIN_BLOCK_SIZE, threads=1) == frame
    assert ornik.decompress(frame, threads=1) == data


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: ornik.compress(b"x", level=10), ValueError),
        (lambda: ornik.compress(b"x", level=-1), ValueError),
        (lambda: ornik.compress(b"x", codec="ornik5"), ValueError),
        (lambda: ornik.compress(b"x", threads=-1), ValueError),
        (lambda: ornik.compress(b"x", block_size=ornik.MIN_BLOCK_SIZE - 1), ValueError),
        (lambda: ornik.compress(b"x", block_size=ornik.MAX_BLOCK_SIZE + 1), ValueError),
        (lambda: ornik.compress(b"x", block_size=-1), ValueError),
        (lambda: ornik.compress(b"x", block_size=2**70), ValueError),
        (lambda: ornik.compress(b"x", block_size=1.5), TypeError),
        (lambda: ornik.compress(b"x", level="5"), TypeError),
        (lambda: ornik.compress("text"), TypeError),
        (lambda: ornik.compress(None), TypeError),
        (lambda: ornik.compress(memoryview(b"abcdef")[::2]), BufferError),
        (lambda: ornik.decompress("text"), TypeError),
        (lambda: ornik.compress_plain(b"x"), TypeError),  # the codec has no default
        (lambda: ornik.decompress_plain(b"x", "zip"), ValueError),
        (lambda: ornik.decompress(b"x", memory_limit=-5), ValueError),
        (lambda: ornik.skippable_frame(0x10, b""), ValueError),
    ],
)
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


def block_check(frame):
    (block,) = ornik.list(frame)[0].blocks
    return block.position + 20 + block.compressed_size


def damaged(frame, at):
    out = bytearray(frame)
    out[at] ^= 0x01
    return bytes(out)


@pytest.mark.parametrize(
    "make, code",
    [
        (lambda f, p: b"", "notAFrame"),
        (lambda f, p: b"plain text, not compressed", "notAFrame"),
        (lambda f, p: p, "plainStream"),
        (lambda f, p: f[:-1], "truncated"),
        (lambda f, p: f[: len(f) // 2], "truncated"),
        (lambda f, p: f + b"junk", "trailingData"),
        (lambda f, p: damaged(f, 2), "notAFrame"),
        (lambda f, p: damaged(f, 10), "damagedHeader"),  # reserved byte, under the header check
        # The body: the plain decoder's own end checks see it first.
        (lambda f, p: damaged(f, 500), "trailingData"),
        (lambda f, p: damaged(f, block_check(f)), "checksumMismatch"),
        (lambda f, p: damaged(f, len(f) - 20), "damagedHeader"),  # footer
    ],
)
def test_damage_is_reported(sample, make, code):
    frame = ornik.compress(sample, level=0)
    plain = ornik.compress_plain(sample, "ornik4", 0)
    with pytest.raises(ornik.OrnikError) as caught:
        ornik.decompress(make(frame, plain))
    assert caught.value.code == code
    assert caught.value.code is ornik.ErrorCode(code)
    assert str(caught.value)  # the library's message


def test_plain_stream_errors(sample):
    plain = ornik.compress_plain(sample, "ornik4", 0)
    for data, code in [(plain[:4], "badSize"), (b"PK\x03\x04....", "badHeader"),
                       (plain + b"junk", "trailingData")]:
        with pytest.raises(ornik.OrnikError) as caught:
            ornik.decompress_plain(data, "ornik4")
        assert caught.value.code == code


def test_memory_limit_refuses_before_restoring(sample):
    frame = ornik.compress(sample, level=9)
    with pytest.raises(ornik.OrnikError) as caught:
        ornik.decompress(frame, memory_limit=10 << 20)
    assert caught.value.code == "memoryLimit"


def test_error_survives_pickling(sample):
    with pytest.raises(ornik.OrnikError) as caught:
        ornik.decompress(ornik.compress(sample, level=0)[:-1])
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is ornik.OrnikError
    assert (str(copy), copy.code, copy.system_error) == (
        str(caught.value), ornik.ErrorCode.truncated, 0)


def test_error_codes_match_the_library():
    from ornik import _ornik

    assert [c.value for c in ornik.ErrorCode] == list(_ornik._error_codes)
