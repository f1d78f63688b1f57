#!/usr/bin/env bash
# What restoring costs for files made of tiny blocks, where the model is built
# over and over for little content: peak memory (/usr/bin/time %M) and CPU
# seconds (user + system) per MB of file, for `ornik -t`.
#   one-block-9    100 bytes of text at option 9 (`ornik -9 -B1M`)
#   16x100-9-TN    one frame of 16 blocks of 100 bytes at option 9, from a
#                  pipe, with -T0, -T4 and -T8
#   200x100-9      one frame of 200 blocks of 100 bytes at option 9
#   200x100r-9     the same with random bytes, which touch more of the model
#   2000x1-0       2,000 frames of one byte at option 0, joined with cat
# No writer of ours cuts blocks under 1 MiB: bench/forge_frame.cpp writes
# those frames, checks and all, as a reader must accept them.
#
# Usage: bench/hostile.sh [OLD_BUILD] > docs/bench/hostile.md
#   OLD_BUILD  a build directory of an earlier version (its `ornik` is run
#              on the same files, as "before")
# Build first: cmake --preset release && cmake --build --preset release -j2
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:-}
[ -f build-release/libornik.a ] || { echo "build-release/libornik.a missing: build it first" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046  # the flags are several words
g++ -O2 -std=c++20 -Iinclude bench/forge_frame.cpp build-release/libornik.a \
  $(pkg-config --libs libxxhash) -pthread -o "$work/forge"
new=build-release/ornik
head -c 100 /usr/share/common-licenses/GPL-3 | "$new" -9 -B1M -c > "$work/one-block-9"
"$work/forge" 9 16 100 > "$work/16x100-9"
"$work/forge" 9 200 100 > "$work/200x100-9"
"$work/forge" -r 9 200 100 > "$work/200x100r-9"
for _ in $(seq 2000); do printf x | "$new" -0 -B1M -c; done > "$work/2000x1-0"

# measure PROGRAM FILE THREADS: "peak-KB cpu-seconds", restoring from a pipe
measure() {
  cat "$2" | /usr/bin/time -f '%M %U %S' -o "$work/time" "$1" -t -T"$3" -
  awk '{ printf "%d %.2f", $1, $2 + $3 }' "$work/time"
}

row() {  # row NAME FILE THREADS
  local size before="" after
  size=$(stat -c %s "$2")
  after=$(measure "$new" "$2" "$3")
  [ -n "$old" ] && before=$(measure "$old/ornik" "$2" "$3")
  awk -v name="$1" -v size="$size" -v before="$before" -v after="$after" 'BEGIN {
    split(after, a, " ")
    line = sprintf("| %s | %d |", name, size)
    if (before != "") {
      split(before, b, " ")
      line = line sprintf(" %.0f | %.2f | %.1f |", b[1] / 1024, b[2], b[2] / size * 1e6)
    }
    printf "%s %.0f | %.2f | %.1f |\n", line, a[1] / 1024, a[2], a[2] / size * 1e6
  }'
}

echo "Restoring files of tiny blocks (\`ornik -t\` from a pipe): peak memory and CPU seconds"
echo "(user + system) per MB of file. Made by bench/hostile.sh on $(nproc) cores."
echo
if [ -n "$old" ]; then
  echo "| file | bytes | before MiB | before CPU s | before s/MB | after MiB | after CPU s | after s/MB |"
  echo "|---|---|---|---|---|---|---|---|"
else
  echo "| file | bytes | MiB | CPU s | s/MB |"
  echo "|---|---|---|---|---|"
fi
row one-block-9 "$work/one-block-9" 0
for t in 0 4 8; do row "16x100-9-T$t" "$work/16x100-9" "$t"; done
row 200x100-9 "$work/200x100-9" 0
row 200x100r-9 "$work/200x100r-9" 0
row 2000x1-0 "$work/2000x1-0" 0
