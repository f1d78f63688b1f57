#!/usr/bin/env bash
# Builds the programs; compresses a sample with ornik (frames), lists, tests
# and restores it; then with each plain program; compares every restore.
set -euo pipefail
sample=${1:-}
# The sample is named relative to where the demo was started.
if [ -n "$sample" ]; then
  [ -f "$sample" ] || { echo "demo: no such file: $sample" >&2; exit 1; }
  sample=$(cd "$(dirname "$sample")" && pwd)/$(basename "$sample")
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh --programs-only
echo "== building (half a minute on two cores)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
if [ -z "$sample" ]; then
  # A sample made of this project's own sources and the text of its README.
  sample=$tmp/sample
  cat README.md src/*/*.hpp src/*/*.cpp > "$sample"
fi
echo "== ornik -v $sample"
build/ornik -v -c "$sample" > "$tmp/framed.ornik"
echo "== ornik -lv"
build/ornik -lv "$tmp/framed.ornik"
echo "== ornik -tv"
build/ornik -tv "$tmp/framed.ornik"
echo "== ornik -d"
build/ornik -dc "$tmp/framed.ornik" > "$tmp/restored"
cmp "$sample" "$tmp/restored" && echo "restored exactly"
for program in ornik4 ornik4b; do
  echo "== $program 5 $sample"
  build/$program 5 "$sample" "$tmp/packed"
  echo "== $program d"
  build/$program d "$tmp/packed" "$tmp/restored"
  cmp "$sample" "$tmp/restored" && echo "restored exactly"
done
