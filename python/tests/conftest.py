import os
import random
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def text_like(size, seed=1):
    """Word-like bytes: compressible, but not a trivial repeat."""
    rng = random.Random(seed)
    words = [
        bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
        for _ in range(500)
    ]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


@pytest.fixture(scope="session")
def sample():
    return text_like(20000)


@pytest.fixture(scope="session")
def two_blocks():
    """Content of two blocks at the smallest block size, and its frame."""
    import ornik

    data = text_like(ornik.MIN_BLOCK_SIZE + 3000, seed=2)
    return data, ornik.compress(data, memory_option=0, block_size=ornik.MIN_BLOCK_SIZE)


@pytest.fixture(scope="session")
def ornik_command():
    """The ornik command built from this tree (ORNIK_COMMAND overrides)."""
    path = os.environ.get("ORNIK_COMMAND") or str(ROOT / "build-release" / "ornik")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        pytest.skip("the ornik command is not built (cmake --build --preset release "
                    "--target ornik_command)")
    return path
