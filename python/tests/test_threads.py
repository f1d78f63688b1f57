"""The GIL is released while coding: other Python threads run meanwhile."""

import threading
import time

import ornik
from conftest import text_like


def test_other_threads_run_while_one_compresses():
    data = text_like(300_000, seed=3)
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        start = time.monotonic()
        frame = ornik.compress(data, memory_option=0, threads=1)
        middle = time.monotonic()
        restored = ornik.decompress(frame, threads=1)
        end = time.monotonic()
    finally:
        stop.set()
        thread.join()
    assert restored == data

    # Holding the GIL through a call would leave no tick in the middle of it.
    def ticked_within(a, b):
        quarter = (b - a) / 4
        return any(a + quarter < t < b - quarter for t in ticks)

    assert ticked_within(start, middle)
    assert ticked_within(middle, end)


def test_two_threads_overlap(capsys):
    """Reports the speed-up; asserts only the results, as timing depends on the machine."""
    inputs = [text_like(400_000, seed=s) for s in (4, 5)]
    results = [None, None]

    def work(i):
        results[i] = ornik.compress(inputs[i], memory_option=0, threads=1)

    t = time.monotonic()
    for i in range(2):
        work(i)
    serial = time.monotonic() - t
    expected = list(results)

    t = time.monotonic()
    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    parallel = time.monotonic() - t

    assert results == expected
    assert [ornik.decompress(r) for r in results] == inputs
    with capsys.disabled():
        print(f"\ntwo threads: {parallel:.2f} s, one after the other: {serial:.2f} s, "
              f"ratio {parallel / serial:.2f}")


def test_shared_objects_take_turns():
    """Two threads feeding one Compressor serialise on its lock: a valid frame comes out."""
    comp = ornik.Compressor(memory_option=0, threads=1)
    piece = text_like(50_000, seed=6)
    out = []
    lock = threading.Lock()

    def feed():
        for _ in range(4):
            chunk = comp.compress(piece)
            with lock:
                out.append(chunk)

    threads = [threading.Thread(target=feed) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert ornik.decompress(b"".join(out) + comp.flush()) == piece * 8
