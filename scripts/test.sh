#!/usr/bin/env bash
# Builds and runs every test: an optimised build, one under AddressSanitizer
# and UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, then
# installs the library (static and shared) and builds examples/ against it.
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
