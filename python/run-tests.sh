#!/usr/bin/env bash
# Installs the Python package as a user would, into a new virtual environment
# at build-python/venv, and runs its tests there (arguments go to pytest).
# The library's CMake build under build-python/build is kept between runs;
# --clean removes it first.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --clean ]; then
  shift
  rm -rf build-python
fi
rm -rf build-python/venv
mkdir -p build-python
/usr/bin/python3 -m venv --system-site-packages build-python/venv
build-python/venv/bin/pip install --no-build-isolation ./python
build-python/venv/bin/python -m pytest python/tests "$@"
