#!/usr/bin/env bash
# Builds and runs every test: an optimised build, one under AddressSanitizer
# and UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, then
# installs the library (static and shared) and builds examples/ against it,
# then the Python package and its Dask module.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
for preset in release sanitize tsan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "== shared build"
cmake --preset shared >/dev/null
cmake --build --preset shared -j "$jobs"
scripts/check-package.sh build-release static
scripts/check-package.sh build-shared shared
scripts/check-install.sh build-release build-shared
# The Python package as a user installs it, in a fresh venv, with ornik.dask
# on a two-worker local cluster (against build-release's ornik).
echo "== python"
python/run-tests.sh -q
# The same tests built by clang, whose warnings differ from GCC's.
echo "== clang build"
scripts/install-clang.sh
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"
echo "== clang tests"
ctest --preset clang -j "$jobs"
echo "== format"
scripts/check-format.sh
echo "== fuzz (a minute per target on the seed corpus)"
scripts/fuzz.sh 60
