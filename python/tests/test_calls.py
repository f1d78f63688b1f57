"""How the calls are called: as the standard library's compressors are, and as Python
describes them (signatures, one-line errors, star imports)."""

import inspect
import io

import pytest

import ornik


def test_memory_option_may_come_second(sample):
    # As zlib.compress(data, 9) and bz2.compress(data, 9) take the level.
    frame = ornik.compress(sample, memory_option=1)
    assert ornik.compress(sample, 1) == frame
    c = ornik.Compressor(1)
    assert c.compress(sample) + c.flush() == frame
    out = io.BytesIO()
    with ornik.open(out, "wb", 1) as f:
        f.write(sample)
    assert out.getvalue() == frame
    plain = ornik.compress_plain(sample, memory_option=1, codec="ornik4")
    assert ornik.compress_plain(sample, 1, codec="ornik4") == plain
    with pytest.raises(TypeError):
        ornik.compress(sample, 1, level=1)  # one or the other


@pytest.mark.parametrize(
    "call, parameters",
    [
        (ornik.compress, "data memory_option * codec threads block_size window_log "
         "bent_references coded_sections stages memory_limit level"),
        (ornik.decompress, "data * threads memory_limit"),
        (ornik.compress_plain, "data memory_option * codec threads level"),
        (ornik.decompress_plain, "data * codec memory_limit"),
        (ornik.skippable_frame, "type payload"),
        (ornik.Compressor, "memory_option * codec threads block_size window_log "
         "bent_references coded_sections stages memory_limit level"),
        (ornik.Compressor().compress, "data"),
        (ornik.Compressor().flush, ""),
        (ornik.Decompressor, "* threads memory_limit"),
        (ornik.Decompressor().decompress, "data max_length"),
    ],
    ids=lambda c: getattr(c, "__qualname__", None),
)
def test_signatures(call, parameters):
    # As help() shows them: "*" where the keyword-only ones start.
    described = []
    for name, p in inspect.signature(call).parameters.items():
        if p.kind is p.KEYWORD_ONLY and "*" not in described:
            described.append("*")
        described.append(name)
    assert " ".join(described) == parameters
    assert inspect.signature(ornik.compress).parameters["codec"].default == ornik.CODECS[0]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ornik.compress(), "compress(): missing a required argument: 'data'"),
        (lambda: ornik.compress(b"x", 1, 2), "compress(): too many positional arguments"),
        (lambda: ornik.decompress(b"x", levle=1),
         "decompress(): got an unexpected keyword argument 'levle'"),
        (lambda: ornik.decompress_plain(b"x"),
         "decompress_plain(): missing a required argument: 'codec'"),
        (lambda: ornik.Compressor(1, 2), "Compressor(): too many positional arguments"),
        (lambda: ornik.Decompressor(threads=1, x=2),
         "Decompressor(): got an unexpected keyword argument 'x'"),
        (lambda: ornik.Compressor().compress(), "compress(): missing a required argument: 'data'"),
        (lambda: ornik.Decompressor().decompress(b"", "7"), "max_length must be an int, not str"),
    ],
)
def test_wrong_calls_say_why_in_one_line(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_star_import_keeps_the_builtins():
    names = {}
    exec("from ornik import *", names)
    assert "list" not in names  # ornik.list would hide the built-in
    assert names["open"] is ornik.open  # as lzma, bz2 and gzip export theirs
    assert all(hasattr(ornik, name) for name in ornik.__all__)
