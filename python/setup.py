"""Builds the ornik Python package.

The extension links the static library built by CMake from the repository's
own sources (one list of sources: CMake's), in a directory of its own under
build-python/ at the repository root, so that nothing is written into python/
and a build never reuses another build's objects.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD_BASE = ROOT / "build-python" / "build"

CMAKE_OPTIONS = [
    "-DBUILD_SHARED_LIBS=OFF",
    "-DORNIK_PROGRAMS=OFF",
    "-DBUILD_TESTING=OFF",
    "-DORNIK_INSTALL=OFF",
    "-DCMAKE_BUILD_TYPE=Release",
]


def library_version():
    text = (ROOT / "include" / "ornik" / "version.h").read_text()
    parts = [re.search(rf"#define ORNIK_VERSION_{p} (\d+)", text).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


def pkg_config(*args):
    try:
        out = subprocess.run(["pkg-config", *args], check=True, capture_output=True, text=True)
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"pkg-config {' '.join(args)} failed ({e}); run scripts/install-deps.sh")
    return shlex.split(out.stdout)


class BuildOutsideSource(build):
    """Keeps setuptools' build tree out of python/ unless told otherwise."""

    def initialize_options(self):
        super().initialize_options()
        self.build_base = str(BUILD_BASE)


class MetadataOutsideSource(egg_info):
    """Writes ornik.egg-info beside the build tree, not into python/."""

    def initialize_options(self):
        super().initialize_options()
        BUILD_BASE.mkdir(parents=True, exist_ok=True)
        self.egg_base = os.path.relpath(BUILD_BASE, HERE)


class BuildWithCMake(build_ext):
    """Builds libornik.a with CMake, then compiles and links the binding."""

    def build_extensions(self):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("cmake not found; run scripts/install-deps.sh")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        cache = build_dir / "CMakeCache.txt"
        # A cache made for another checkout would build that checkout's sources.
        if cache.exists() and f"CMAKE_HOME_DIRECTORY:INTERNAL={ROOT}\n" not in cache.read_text():
            shutil.rmtree(build_dir)
        subprocess.run([cmake, "-S", str(ROOT), "-B", str(build_dir), *CMAKE_OPTIONS], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(self.parallel or os.cpu_count() or 1)
        subprocess.run([cmake, "--build", str(build_dir), "--target", "ornik", "--parallel", jobs],
                       check=True)
        library = build_dir / "libornik.a"
        xxhash_cflags = pkg_config("--cflags", "libxxhash >= 0.8.0")
        # The library's deflate stage links zlib.
        xxhash_libs = pkg_config("--libs", "libxxhash >= 0.8.0") + pkg_config("--libs", "zlib")
        for ext in self.extensions:
            ext.extra_objects.append(str(library))
            # Relink whenever the library changed.
            ext.depends.append(str(library))
            ext.extra_compile_args += xxhash_cflags
            ext.extra_link_args += xxhash_libs + ["-pthread", "-Wl,--exclude-libs,ALL"]
        super().build_extensions()


extension = Pybind11Extension(
    "ornik._ornik",
    sources=sorted(str(p.relative_to(HERE)) for p in (HERE / "src").glob("*.cpp")),
    include_dirs=[str(ROOT / "include")],
    depends=sorted(str(p) for p in (ROOT / "include" / "ornik").glob("*.hpp"))
    + sorted(str(p.relative_to(HERE)) for p in (HERE / "src").glob("*.hpp")),
    cxx_std=20,
    extra_compile_args=["-Wall", "-Wextra"],
)

setup(
    name="ornik",
    version=library_version(),
    description="Lossless compression by bit-level context mixing: frames and plain streams",
    license="MIT",
    python_requires=">=3.9",
    packages=["ornik", "ornik.dask"],
    package_data={"ornik": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={
        "build": BuildOutsideSource,
        "build_ext": BuildWithCMake,
        "egg_info": MetadataOutsideSource,
    },
    zip_safe=False,
)
