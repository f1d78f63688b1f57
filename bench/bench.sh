#!/usr/bin/env bash
# Compress and decompress throughput and peak memory of both programs on a
# text corpus and a binary corpus of about 10 MB each, next to the general
# purpose compressors found on the machine.
#
# Usage: bench/bench.sh [OPTION...]   memory options to run (default: 5)
# Environment: BENCH_SIZE bytes per corpus (default 10485760), BUILD build dir.
set -euo pipefail
cd "$(dirname "$0")/.."
options=("$@"); [ ${#options[@]} -gt 0 ] || options=(5)
size=${BENCH_SIZE:-10485760}
build=${BUILD:-build-bench}
data=bench/data
mkdir -p "$data"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORNIK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Text: C++ library headers, in name order so the corpus is the same each time.
if [ ! -s "$data/text.bin" ] || [ "$(stat -c %s "$data/text.bin")" -ne "$size" ]; then
  (set +o pipefail; find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null |
    head -c "$size" > "$data/text.bin")
fi
# Binary: the largest executable on the machine, from its start.
if [ ! -s "$data/binary.bin" ] || [ "$(stat -c %s "$data/binary.bin")" -ne "$size" ]; then
  big=$(find /usr/bin -maxdepth 1 -type f -size +12M -printf '%s %p\n' | sort -n | tail -n 1 | cut -d' ' -f2)
  head -c "$size" "$big" > "$data/binary.bin"
fi

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
# Runs a command, prints "seconds peak-KiB".
measure() { /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >/dev/null 2>&1; cat "$tmp/time"; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.2f", b / 1e6 / s; else print "-" }'; }

printf '%-8s %-8s %3s %11s %7s %9s %9s %9s\n' corpus program opt compressed ratio 'comp MB/s' 'dec MB/s' 'peak MiB'
for corpus in text binary; do
  in=$data/$corpus.bin
  bytes=$(stat -c %s "$in")
  for program in ornik4 ornik4b; do
    for opt in "${options[@]}"; do
      read -r ct cmem < <(measure "$build/$program" "$opt" "$in" "$tmp/c")
      read -r dt dmem < <(measure "$build/$program" d "$tmp/c" "$tmp/d")
      cmp -s "$in" "$tmp/d" || { echo "round trip FAILED: $program $opt $corpus" >&2; exit 1; }
      out=$(stat -c %s "$tmp/c")
      peak=$(( (cmem > dmem ? cmem : dmem) / 1024 ))
      printf '%-8s %-8s %3s %11d %7.3f %9s %9s %9d\n' "$corpus" "$program" "$opt" "$out" \
        "$(awk -v a="$out" -v b="$bytes" 'BEGIN { printf "%.3f", a / b }')" \
        "$(mbps "$bytes" "$ct")" "$(mbps "$bytes" "$dt")" "$peak"
    done
  done
  for tool in gzip bzip2 xz; do
    command -v "$tool" >/dev/null || continue
    read -r ct cmem < <(measure sh -c "$tool -9 -c '$in' > '$tmp/c'")
    read -r dt dmem < <(measure sh -c "$tool -d -c '$tmp/c' > '$tmp/d'")
    out=$(stat -c %s "$tmp/c")
    printf '%-8s %-8s %3s %11d %7.3f %9s %9s %9d\n' "$corpus" "$tool" 9 "$out" \
      "$(awk -v a="$out" -v b="$bytes" 'BEGIN { printf "%.3f", a / b }')" \
      "$(mbps "$bytes" "$ct")" "$(mbps "$bytes" "$dt")" "$(( (cmem > dmem ? cmem : dmem) / 1024 ))"
  done
done
