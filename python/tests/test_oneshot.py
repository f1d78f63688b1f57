"""compress/decompress, the plain calls, and how failures are reported."""

import array
import ast
import gzip
import io
import pickle
from pathlib import Path

import pytest

import ornik


@pytest.mark.parametrize("codec", ornik.CODECS)
@pytest.mark.parametrize(
    "make",
    [bytes, bytearray, memoryview, lambda b: array.array("B", b), lambda b: memoryview(b)[3:]],
    ids=["bytes", "bytearray", "memoryview", "array", "slice"],
)
def test_round_trip_any_buffer(sample, codec, make):
    data = make(sample)
    frame = ornik.compress(data, memory_option=0, codec=codec)
    assert isinstance(frame, bytes)
    assert ornik.decompress(memoryview(frame)) == bytes(data)
    plain = ornik.compress_plain(data, codec=codec, memory_option=0)
    assert ornik.decompress_plain(bytearray(plain), codec=codec) == bytes(data)


def test_multibyte_items_are_taken_as_their_bytes():
    data = array.array("i", range(1000))
    assert ornik.decompress(ornik.compress(data, memory_option=0)) == data.tobytes()
    np = pytest.importorskip("numpy")
    grid = np.arange(1000, dtype=np.float64).reshape(10, 100)
    assert ornik.decompress(ornik.compress(grid, memory_option=0)) == grid.tobytes()
    with pytest.raises(BufferError):
        ornik.compress(grid[:, 1])


@pytest.mark.parametrize("codec", ornik.CODECS)
def test_empty_input(codec):
    frame = ornik.compress(b"", codec=codec)
    assert len(frame) == 64  # header, end marker and footer only
    assert ornik.decompress(frame) == b""
    assert ornik.decompress_plain(ornik.compress_plain(b"", codec=codec), codec=codec) == b""


def test_frame_records_options(sample):
    # 20 kB fills option 0 only: the frame records the option used (docs/frame.md).
    (info,) = ornik.list(ornik.compress(sample, memory_option=3, codec="ornik4b"))
    assert (info.codec, info.memory_option, info.block_size) == ("ornik4b", 0, ornik.DEFAULT_BLOCK_SIZE)
    assert info.content_size == len(sample)


def _written_by_compressor(data, **kw):
    c = ornik.Compressor(**kw)
    return c.compress(data) + c.flush()


def _written_by_open(data, **kw):
    out = io.BytesIO()
    with ornik.open(out, "wb", **kw) as f:
        f.write(data)
    return out.getvalue()


WRITERS = {"compress": ornik.compress, "Compressor": _written_by_compressor, "open": _written_by_open}


@pytest.mark.parametrize("window_log", [0, ornik.MIN_WINDOW_LOG, ornik.MAX_WINDOW_LOG])
def test_window_log_reaches_the_frame(two_blocks, window_log):
    # Off unless asked for, unlike the ornik command; every writer gives one frame.
    data, _ = two_blocks
    options = dict(memory_option=0, block_size=ornik.MIN_BLOCK_SIZE)
    frames = {name: w(data, window_log=window_log, **options) for name, w in WRITERS.items()}
    assert len(set(frames.values())) == 1, frames.keys()
    frame = frames["compress"]
    assert ornik.decompress(frame) == data
    (info,) = ornik.list(frame)
    # A library without the long-range stage records no window.
    assert info.window_log in (0, window_log)
    assert f"window_log={info.window_log}," in repr(info)
    if window_log == 0:
        assert ornik.compress(data, **options) == frame
    assert ornik.compress(data, window_log=None, **options) == ornik.compress(data, **options)


@pytest.mark.parametrize("stages", [None, (), "x86", ["x86"], "all"])
def test_stages_reach_the_frame(two_blocks, stages):
    # Off unless asked for, unlike the ornik command; every writer gives one frame.
    data, _ = two_blocks
    options = dict(memory_option=0, block_size=ornik.MIN_BLOCK_SIZE)
    frames = {name: w(data, stages=stages, **options) for name, w in WRITERS.items()}
    assert len(set(frames.values())) == 1, frames.keys()
    frame = frames["compress"]
    assert ornik.decompress(frame) == data
    # Incompatible flag bits 3 and 4: the x86 and deflate stages.
    assert bool(frame[5] & 0x08) == (stages not in (None, ()))
    assert bool(frame[5] & 0x10) == (stages == "all")
    assert ornik.STAGES == ("x86", "deflate")


def test_deflate_stage_expands_a_gzip_member(sample):
    # Python's gzip deflates with zlib, which the stage makes again (within
    # its bound: eight times the block).
    data = b"head\n" + gzip.compress(bytes(sample), compresslevel=9, mtime=0)
    frame = ornik.compress(data, memory_option=0, stages="deflate")
    assert frame[5] & 0x10
    assert ornik.decompress(frame) == data
    assert len(frame) < len(ornik.compress(data, memory_option=0))


@pytest.mark.parametrize(
    "window_log, bent, coded, stages",
    [
        (ornik.MIN_WINDOW_LOG, True, False, None),
        (ornik.MIN_WINDOW_LOG, False, True, "x86"),
        (ornik.MIN_WINDOW_LOG, True, True, "all"),
        (0, True, True, ()),  # nothing to bend or code without references
    ],
)
def test_reference_options_and_stages_reach_the_listing(sample, window_log, bent, coded, stages):
    options = dict(memory_option=0, window_log=window_log, bent_references=bent,
                   coded_sections=coded, stages=stages)
    frames = {name: w(sample, **options) for name, w in WRITERS.items()}
    assert len(set(frames.values())) == 1, frames.keys()
    frame = frames["compress"]
    assert ornik.decompress(frame) == sample
    (info,) = ornik.list(frame)
    want_stages = ornik.STAGES if stages == "all" else (stages,) if stages else ()
    assert (info.window_log, info.bent_references, info.coded_sections, info.stages) == (
        window_log, bent and window_log != 0, coded and window_log != 0, want_stages)
    assert f"bent_references={info.bent_references}, coded_sections={info.coded_sections}" \
        in repr(info)
    copy = pickle.loads(pickle.dumps(info))
    assert (copy.bent_references, copy.coded_sections, copy.stages) == (
        info.bent_references, info.coded_sections, info.stages)
    with pytest.raises(TypeError, match="bent_references must be a bool"):
        ornik.compress(sample, bent_references=1)


def test_window_constants():
    assert (ornik.MIN_WINDOW_LOG, ornik.DEFAULT_WINDOW_LOG, ornik.MAX_WINDOW_LOG) == (20, 29, 32)


def test_joined_frames_and_skippable_frames(sample):
    a = ornik.compress(sample[:5000], memory_option=0)
    b = ornik.compress(sample[5000:], memory_option=0, codec="ornik4b")
    meta = ornik.skippable_frame(0x80, b"any metadata")
    assert ornik.decompress(a + meta + b + meta) == sample


def test_threads_do_not_change_the_frame(two_blocks):
    data, frame = two_blocks
    assert ornik.compress(data, memory_option=0, block_size=ornik.MIN_BLOCK_SIZE, threads=1) == frame
    assert ornik.decompress(frame, threads=1) == data


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: ornik.compress(b"x", block_size=1.5), TypeError),
        (lambda: ornik.compress(b"x", memory_option="5"), TypeError),
        (lambda: ornik.compress(b"x", threads=True), TypeError),
        (lambda: ornik.compress(b"x", codec=4), TypeError),
        (lambda: ornik.compress(b"x", memory_option=5, level=5), TypeError),  # one or the other
        (lambda: ornik.compress("text"), TypeError),
        (lambda: ornik.compress(None), TypeError),
        (lambda: ornik.compress(memoryview(b"abcdef")[::2]), BufferError),
        (lambda: ornik.decompress("text"), TypeError),
        (lambda: ornik.compress_plain(b"x"), TypeError),  # the codec has no default
        # The data comes first, the rest by keyword only.
        (lambda: ornik.compress(b"x", "ornik4"), TypeError),
        (lambda: ornik.decompress(b"x", 1), TypeError),
        (lambda: ornik.compress_plain(b"x", "ornik4"), TypeError),
        (lambda: ornik.decompress_plain(b"x", "ornik4"), TypeError),
        (lambda: ornik.Compressor("ornik4"), TypeError),  # the memory option comes second
        (lambda: ornik.Decompressor(1), TypeError),
    ],
)
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


# Each call with what it takes besides the data; a plain stream needs its codec.
CALLS = {
    "compress": (ornik.compress, "codec memory_option threads block_size window_log "
                 "bent_references coded_sections stages memory_limit level"),
    "Compressor": (lambda _, **kw: ornik.Compressor(**kw), "codec memory_option threads "
                   "block_size window_log bent_references coded_sections stages memory_limit "
                   "level"),
    "open-w": (lambda _, **kw: ornik.open(io.BytesIO(), "wb", **kw), "codec memory_option "
               "threads block_size window_log bent_references coded_sections stages "
               "memory_limit level"),
    "decompress": (ornik.decompress, "threads memory_limit"),
    "Decompressor": (lambda _, **kw: ornik.Decompressor(**kw), "threads memory_limit"),
    "open-r": (lambda _, **kw: ornik.open(io.BytesIO(), "rb", **kw), "threads memory_limit"),
    "compress_plain": (lambda d, **kw: ornik.compress_plain(d, **{"codec": "ornik4", **kw}),
                       "codec memory_option threads level"),
    "decompress_plain": (lambda d, **kw: ornik.decompress_plain(d, **{"codec": "ornik4", **kw}),
                         "codec memory_limit"),
}

OUT_OF_RANGE = [
    ("memory_option", 10, "badOption"),
    ("memory_option", -1, "badOption"),
    ("level", 10, "badOption"),
    ("codec", "ornik9", "badParameter"),
    ("threads", -1, "badParameter"),
    ("threads", 300, "badParameter"),
    ("threads", 2**40, "badParameter"),
    ("block_size", ornik.MIN_BLOCK_SIZE - 1, "badParameter"),
    ("block_size", ornik.MAX_BLOCK_SIZE + 1, "badParameter"),
    ("block_size", -1, "badParameter"),
    ("block_size", 2**70, "badParameter"),
    ("window_log", ornik.MIN_WINDOW_LOG - 1, "badParameter"),
    ("window_log", ornik.MAX_WINDOW_LOG + 1, "badParameter"),
    ("window_log", -1, "badParameter"),
    ("window_log", 2**40, "badParameter"),
    ("stages", "x87", "badParameter"),
    ("stages", ["x86", "arm"], "badParameter"),
    ("memory_limit", -5, "badParameter"),
    ("memory_limit", 2**64, "badParameter"),
]


@pytest.mark.parametrize(
    "name, key, value, code",
    [
        pytest.param(name, key, value, code, id=f"{name}-{key}={value}")
        for key, value, code in OUT_OF_RANGE
        for name, (_, keys) in CALLS.items()
        if key in keys.split()
    ],
)
def test_values_out_of_range_raise_alike_everywhere(name, key, value, code):
    call, _ = CALLS[name]
    with pytest.raises(ornik.OrnikParameterError) as caught:
        call(b"x", **{key: value})
    assert caught.value.code == code
    assert isinstance(caught.value, ValueError) and isinstance(caught.value, ornik.OrnikError)
    assert str(caught.value).startswith("Invalid parameter") or code == "badOption"


def test_plain_streams_take_two_threads_at_most(sample):
    for threads in (0, 1, 2):
        plain = ornik.compress_plain(sample, codec="ornik4", memory_option=0, threads=threads)
        assert ornik.decompress_plain(plain, codec="ornik4") == sample
    # Frames take more; a plain stream refuses 3 as it refuses 300.
    assert ornik.decompress(ornik.compress(sample, memory_option=0, threads=3)) == sample
    for threads in (3, 300):
        with pytest.raises(ornik.OrnikParameterError) as caught:
            ornik.compress_plain(sample, codec="ornik4", threads=threads)
        assert caught.value.code == "badParameter"


def test_skippable_frame_type_is_checked():
    with pytest.raises(ornik.OrnikParameterError) as caught:
        ornik.skippable_frame(0x10, b"")
    assert caught.value.code == "badParameter"
    assert ornik.list(ornik.skippable_frame(0xFF, b"x"))[0].type == 0xFF


@pytest.mark.parametrize("codec", ornik.CODECS)
def test_level_is_the_old_name_of_memory_option(sample, codec):
    frame = ornik.compress(sample, codec=codec, memory_option=1)
    assert ornik.compress(sample, codec=codec, level=1) == frame
    (info,) = ornik.list(frame)
    assert info.memory_option == info.level == 0  # 20 kB fills option 0 only (docs/frame.md)
    comp = ornik.Compressor(codec=codec, level=1)
    assert comp.compress(sample) + comp.flush() == frame
    plain = ornik.compress_plain(sample, codec=codec, memory_option=1)
    assert ornik.compress_plain(sample, codec=codec, level=1) == plain


def test_compress_honours_a_memory_limit(sample):
    # One worker at option 9 needs over 1.5 GiB: a hard limit refuses it
    # before any output, as the library does; a big enough one changes nothing.
    # (Content past its first block keeps option 9; nothing is coded.)
    big = (sample * 60)[: ornik.MIN_BLOCK_SIZE + 1]
    for make in (
        lambda **kw: ornik.compress(big, block_size=ornik.MIN_BLOCK_SIZE, **kw),
        lambda **kw: ornik.Compressor(**kw),
    ):
        with pytest.raises(ornik.OrnikError) as caught:
            make(memory_option=9, memory_limit=100 << 20)
        assert caught.value.code == "memoryLimit"
        assert not isinstance(caught.value, ValueError)  # the run's limit, not a bad argument
    frame = ornik.compress(sample, memory_option=0)
    assert ornik.compress(sample, memory_option=0, memory_limit=1 << 30) == frame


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
        # The body: a block that decodes short or long inside an intact frame is damage.
        (lambda f, p: damaged(f, 500), "checksumMismatch"),
        (lambda f, p: damaged(f, block_check(f)), "checksumMismatch"),
        (lambda f, p: damaged(f, len(f) - 20), "damagedHeader"),  # footer
    ],
)
def test_damage_is_reported(sample, make, code):
    frame = ornik.compress(sample, memory_option=0)
    plain = ornik.compress_plain(sample, codec="ornik4", memory_option=0)
    with pytest.raises(ornik.OrnikError) as caught:
        ornik.decompress(make(frame, plain))
    assert caught.value.code == code
    assert caught.value.code is ornik.ErrorCode(code)
    assert str(caught.value)  # the library's message


def test_plain_stream_errors(sample):
    plain = ornik.compress_plain(sample, codec="ornik4", memory_option=0)
    for data, code in [(plain[:4], "badSize"), (b"PK\x03\x04....", "badHeader"),
                       (plain + b"junk", "trailingData")]:
        with pytest.raises(ornik.OrnikError) as caught:
            ornik.decompress_plain(data, codec="ornik4")
        assert caught.value.code == code


def test_memory_limit_refuses_before_restoring(sample):
    frame = ornik.compress(sample, memory_option=9)  # written at option 0, 9 MiB of model
    with pytest.raises(ornik.OrnikError) as caught:
        ornik.decompress(frame, memory_limit=1 << 20)
    assert caught.value.code == "memoryLimit"


@pytest.mark.parametrize(
    "make, kind",
    [
        (lambda s: ornik.decompress(ornik.compress(s, memory_option=0)[:-1]),
         ornik.OrnikTruncatedError),
        (lambda s: ornik.compress(s, threads=-1), ornik.OrnikParameterError),
    ],
    ids=["truncated", "badParameter"],
)
def test_error_survives_pickling(sample, make, kind):
    with pytest.raises(ornik.OrnikError) as caught:
        make(sample)
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is type(caught.value) is kind
    assert (str(copy), copy.code, copy.system_error) == (
        str(caught.value), caught.value.code, 0)
    assert copy.code is ornik.ErrorCode(caught.value.code)


def test_error_codes_match_the_library():
    from ornik import _ornik

    assert [c.value for c in ornik.ErrorCode] == list(_ornik._error_codes)
    assert pickle.loads(pickle.dumps(ornik.ErrorCode.misuse)) is ornik.ErrorCode.misuse


def test_stubs_name_what_the_library_has():
    """The type stubs spell out the codecs and codes; the library has the lists."""
    from ornik import _ornik

    stub = ast.parse((Path(ornik.__file__).parent / "__init__.pyi").read_text())
    codecs = codes = None
    for node in stub.body:
        if isinstance(node, ast.Assign) and node.targets[0].id == "_Codec":
            codecs = tuple(ast.literal_eval(node.value.slice))
        if isinstance(node, ast.ClassDef) and node.name == "ErrorCode":
            codes = [n.targets[0].id for n in node.body if isinstance(n, ast.Assign)]
    assert codecs == ornik.CODECS == tuple(_ornik.CODECS)
    assert codes == list(_ornik._error_codes)


def test_restoring_has_a_default_limit_that_can_be_lifted():
    data = b"seventeen bytes!!" * 100
    frame = ornik.compress(data, memory_option=0)
    assert ornik.DEFAULT_RESTORE_LIMIT == 1 << 30
    # A limit below one worker refuses with the figures; none lifts every limit.
    with pytest.raises(ornik.OrnikError, match=r"needs \d+ MiB, the limit is 1 MiB") as e:
        ornik.decompress(frame, memory_limit=1 << 20)
    assert e.value.code == ornik.ErrorCode.memoryLimit
    assert ornik.decompress(frame, memory_limit=ornik.NO_MEMORY_LIMIT) == data
    codec = ornik.CODECS[0]
    plain = ornik.compress_plain(data, codec=codec, memory_option=0)
    unlimited = ornik.decompress_plain(plain, codec=codec, memory_limit=ornik.NO_MEMORY_LIMIT)
    assert unlimited == data
