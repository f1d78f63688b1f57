#!/usr/bin/env bash
# Elapsed time of this tree's programs against an earlier commit's, in paired
# runs (old and new alternately, so drift in the machine's speed hits both),
# on a few MB of text and of an executable, both directions. Prints the median
# of the per-pair ratios old/new: above 1 means this tree is faster.
#
# Usage: bench/speed.sh [BASE_COMMIT [PAIRS [OPTION...]]]
#   BASE_COMMIT  default 5e9b327, the last commit before the two-stage model
#   PAIRS        default 5
#   OPTION       memory options, default 5 9
# Environment: SPEED_SIZE bytes per input (default 3000000), ORNIK_THREADS as
# for the programs (unset: they choose).
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-5e9b327}
pairs=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
options=("$@"); [ ${#options[@]} -gt 0 ] || options=(5 9)
size=${SPEED_SIZE:-3000000}
work=bench/speed; mkdir -p "$work"

build() {  # build DIR SOURCE
  cmake -S "$2" -B "$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DORNIK_TESTS=OFF >/dev/null
  cmake --build "$1" -j "$(nproc)" --target ornik4 ornik4b >/dev/null
}
if [ ! -x "$work/old-$base/ornik4" ]; then
  rm -rf "$work/src-$base"; mkdir -p "$work/src-$base"
  git archive "$base" | tar -x -C "$work/src-$base"
  build "$work/old-$base" "$work/src-$base"
fi
build "$work/new" .

# Inputs anyone on Debian can make again: C headers, and the start of cmake.
text=$work/text; binary=$work/binary
[ -s "$text" ] || (set +o pipefail; find /usr/include -name '*.h' | sort | xargs cat 2>/dev/null | head -c "$size" > "$text")
[ -s "$binary" ] || head -c "$size" "$(command -v cmake)" > "$binary"

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(c++ --version | head -n 1)"
echo "threads: ${ORNIK_THREADS:-chosen by the program}; base $base; $pairs pairs; $size bytes per input"
printf '%-8s %-7s %-6s %-10s %10s %10s %8s\n' program input option direction old-s new-s speedup
for program in ornik4 ornik4b; do
  for input in text binary; do
    for opt in "${options[@]}"; do
      old=$work/old-$base/$program new=$work/new/$program
      "$old" "$opt" "$work/$input" "$work/packed" >/dev/null
      for direction in compress restore; do
        ratios=(); olds=(); news=()
        for ((i = 0; i < pairs; i++)); do
          if [ "$direction" = compress ]; then
            a=$(seconds "$old" "$opt" "$work/$input" "$work/o1"); b=$(seconds "$new" "$opt" "$work/$input" "$work/o2")
            cmp -s "$work/o1" "$work/o2" || { echo "compressed bytes differ: $program $opt $input" >&2; exit 1; }
          else
            a=$(seconds "$old" d "$work/packed" "$work/r1"); b=$(seconds "$new" d "$work/packed" "$work/r2")
            cmp -s "$work/r2" "$work/$input" || { echo "restore failed: $program $opt $input" >&2; exit 1; }
          fi
          olds+=("$a"); news+=("$b"); ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
        done
        printf '%-8s %-7s %-6s %-10s %10.3f %10.3f %7.2fx\n' "$program" "$input" "$opt" "$direction" \
          "$(printf '%s\n' "${olds[@]}" | median)" "$(printf '%s\n' "${news[@]}" | median)" \
          "$(printf '%s\n' "${ratios[@]}" | median)"
      done
    done
  done
done
