"""Compressor and Decompressor: data in pieces."""

import pytest

import ornik


def pieces(data, size):
    return [data[i : i + size] for i in range(0, len(data), size)]


def test_compressor_writes_the_one_shot_frame(two_blocks):
    data, frame = two_blocks
    comp = ornik.Compressor(memory_option=0, block_size=ornik.MIN_BLOCK_SIZE)
    out = [comp.compress(memoryview(p)) for p in pieces(data, 300_000)]
    # The header waits for the first block, which settles the memory option
    # (content within one block is fitted down): nothing before content past it.
    assert sum(map(len, out[:-1])) == 0 and len(out[-1]) > 0
    out.append(comp.flush())
    assert b"".join(out) == frame


def test_compressor_after_flush():
    comp = ornik.Compressor(memory_option=0)
    head = comp.compress(b"abc")
    assert ornik.decompress(head + comp.flush()) == b"abc"
    with pytest.raises(ValueError):
        comp.compress(b"more")
    with pytest.raises(ValueError):
        comp.flush()


def test_decompressor_byte_by_byte_and_unused_data(sample):
    frame = ornik.compress(sample, memory_option=0)
    dec = ornik.Decompressor()
    out = b""
    for i in range(len(frame)):
        assert not dec.eof and dec.needs_input
        out += dec.decompress(frame[i : i + 1])
    assert dec.eof and not dec.needs_input and out == sample
    assert dec.unused_data == b""
    with pytest.raises(EOFError):
        dec.decompress(b"x")

    # Skippable frames before the frame are skipped; what follows it is kept.
    dec = ornik.Decompressor()
    after = ornik.skippable_frame(0x81, b"meta") + b"more"
    head = ornik.skippable_frame(0x80, b"first")
    assert dec.decompress(head + frame + after) == sample
    assert dec.eof and dec.unused_data == after


def test_decompressor_max_length(two_blocks):
    data, frame = two_blocks
    dec = ornik.Decompressor()
    out = [dec.decompress(frame[:1000], max_length=10)]
    assert out == [b""] and dec.needs_input
    out.append(dec.decompress(frame[1000:], max_length=100_000))
    while not dec.eof:
        assert not dec.needs_input
        out.append(dec.decompress(b"", max_length=100_000))
        assert len(out[-1]) <= 100_000
    assert len(out) > 10 and b"".join(out) == data
    assert dec.unused_data == b""


def test_decompressor_reports_damage(sample):
    frame = bytearray(ornik.compress(sample, memory_option=0))
    frame[60] ^= 0x01
    dec = ornik.Decompressor()
    with pytest.raises(ornik.OrnikError):
        dec.decompress(frame)


def test_decompressor_loop_ends_after_trailing_skippable_frames():
    """Frame after frame through unused_data, as for concatenated streams; a
    file may end with metadata, which b'' at the end of the input closes."""
    data = b"content, then metadata" * 50
    rest = ornik.compress(data, memory_option=0) + ornik.skippable_frame(0x80, b"meta")
    out, decoders = b"", []
    while rest:
        d = ornik.Decompressor()
        out += d.decompress(rest)
        rest = d.unused_data
        decoders.append(d)
    assert out == data and decoders[0].eof
    last = decoders[-1]
    assert not last.eof and last.needs_input
    assert last.decompress(b"") == b""
    assert last.eof
    # Inside a frame, b'' is no end: the decoder waits for the rest.
    partial = ornik.Decompressor()
    partial.decompress(ornik.compress(data, memory_option=0)[:40])
    assert partial.decompress(b"") == b"" and not partial.eof
