#!/usr/bin/env bash
# Small files: how many a second ornik compresses and restores at 1, 10 and
# 100 KB, beside zstd -19 and xz -9, and `ornik -r` on a documentation tree.
#
# The files are cut from real text: uncompressed manual pages and C headers
# of this machine, alternately, each slice starting at its own offset. Every
# program runs once per file (a shell loop, as scripts and find -exec call
# it); ornik also runs once over the whole set with -r. Figures are CPU
# seconds (user + system, GNU time, children included) and files per CPU
# second; on a shared machine, CPU time moves far less than elapsed time.
# Every restored file is compared with its original.
#
# Usage: bench/small.sh [--quick] [ORNIK]
#   --quick  a tenth of the files: a sanity run
#   ORNIK    the binary (default build-release/ornik; build it first:
#            cmake --preset release && cmake --build --preset release -j2 --target ornik_command)
# Environment: DOCS (default /usr/share/doc): the tree for the -r line (its
#   regular files that are not already compressed, up to 1 MB each).
# zstd and xz are used when installed (apt-get install zstd xz-utils); the
# script says which are missing and leaves their rows out.
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1
if [ "${1:-}" = --quick ]; then
  scale=10
  shift
fi
ornik=$(realpath "${1:-build-release/ornik}")
[ -x "$ornik" ] || { echo "$ornik missing: build it first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time missing: apt-get install time" >&2; exit 2; }
peers=()
for p in zstd xz; do
  if command -v $p >/dev/null; then peers+=("$p"); else echo "$p missing: its rows are left out" >&2; fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/small.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The pool of real text the files are cut from.
find /usr/share/man -name '*.gz' | LC_ALL=C sort | sed -n 1,3000p | xargs zcat 2>/dev/null >"$work/man" || true
find /usr/include -name '*.h' | LC_ALL=C sort | sed -n 1,2000p | xargs cat >"$work/headers"
/usr/bin/python3 - "$work" "$scale" <<'EOF'
import os, sys
work, scale = sys.argv[1], int(sys.argv[2])
pools = [open(os.path.join(work, n), 'rb').read() for n in ('man', 'headers')]
for kb, count in ((1, 1000), (10, 1000), (100, 200)):
    size, d = kb * 1024, os.path.join(work, f'{kb}k')
    os.mkdir(d)
    for i in range(count // scale):
        src = pools[i % 2]
        at = (i * 7919 * size) % (len(src) - size)
        with open(os.path.join(d, f'f{i:04d}'), 'wb') as f:
            f.write(src[at:at + size])
EOF

cpu() {  # cpu COMMAND...: CPU seconds of the command and its children
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null
  awk '{printf "%.2f", $1 + $2}' "$work/time"
}

# run NAME SUFFIX COMPRESS RESTORE DIR: one program over a copy of DIR, a process per file.
run() {
  local name=$1 suffix=$2 compress=$3 restore=$4 dir=$5
  rm -rf "$work/t" && cp -r "$dir" "$work/t"
  local n c d bytes
  n=$(find "$work/t" -type f | wc -l)
  c=$(cpu bash -c "for f in '$work/t'/*; do $compress \"\$f\" >\"\$f$suffix\"; done")
  bytes=$(cat "$work/t"/*"$suffix" | wc -c)
  mkdir "$work/r"
  d=$(cpu bash -c "for f in '$work/t'/*$suffix; do b=\${f##*/}; $restore \"\$f\" >'$work/r/'\"\${b%$suffix}\"; done")
  rm -f "$work/t"/*"$suffix"
  diff -r "$work/t" "$work/r" >/dev/null || { echo "$name: restored files differ" >&2; exit 1; }
  rm -rf "$work/r"
  row "$name" "$(basename "$dir")" "$n" "$c" "$d" "$bytes"
}

# recursive DIR: ornik -r over a copy of DIR, both ways.
recursive() {
  local dir=$1 label=$2
  rm -rf "$work/t" "$work/o" && cp -r "$dir" "$work/t" && cp -r "$dir" "$work/o"
  local n c d bytes
  n=$(find "$work/t" -type f | wc -l)
  c=$(cpu "$ornik" -q -r --rm "$work/t")
  bytes=$(find "$work/t" -type f -name '*.ornik' -exec cat {} + | wc -c)
  d=$(cpu "$ornik" -q -d -r --rm "$work/t")
  diff -r "$work/o" "$work/t" >/dev/null || { echo "ornik -r: restored files differ" >&2; exit 1; }
  row "ornik -r" "$label" "$n" "$c" "$d" "$bytes"
}

row() {  # NAME SET FILES COMPRESS_CPU RESTORE_CPU BYTES
  awk -v name="$1" -v set="$2" -v n="$3" -v c="$4" -v d="$5" -v b="$6" 'BEGIN {
    printf "| %s | %s | %d | %.2f | %.0f | %.2f | %.0f | %d |\n", name, set, n, c, n / (c > 0 ? c : 0.01),
      d, n / (d > 0 ? d : 0.01), b }'
}

echo "| program | files | count | compress CPU s | files/s | restore CPU s | files/s | compressed bytes |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for set in 1k 10k 100k; do
  run ornik .ornik "'$ornik' -q -c" "'$ornik' -q -dc" "$work/$set"
  recursive "$work/$set" "$set"
  for p in "${peers[@]}"; do
    case $p in
      zstd) run "zstd -19" .zst "zstd -q -19 -c" "zstd -q -dc" "$work/$set" ;;
      xz) run "xz -9" .xz "xz -q -9 -c" "xz -q -dc" "$work/$set" ;;
    esac
  done
done

# A documentation tree as installed: its text, not the files already compressed.
docs=${DOCS:-/usr/share/doc}
mkdir "$work/docs"
(cd "$docs" && find . -type f ! -name '*.gz' ! -name '*.xz' ! -name '*.bz2' -size -1000k -print0 |
  LC_ALL=C sort -z | sed -z -n "1,$((3000 / scale))p" | xargs -0 cp --parents -t "$work/docs")
recursive "$work/docs" "$(basename "$docs") tree, $(du -sh "$work/docs" | cut -f1)"
"$ornik" --version | head -1 >&2
