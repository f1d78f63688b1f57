#!/usr/bin/env bash
# How often bytes appended after a plain stream restore to wrong data with
# status 0. Inputs: text, binary and log-like lines (32 KiB each) and
# repetitive lines (64 KiB). Tails of 1, 2, 8 and 16 bytes: all 256 one-byte
# tails and 300 seeded random tails of each other length for ornik4 at
# option 0; 50 random tails of each length for ornik4 at option 5 and ornik4b
# at option 0.
#
# Usage: bench/appended.sh [--quick] [--issue] [OUTDIR]
#   --quick  30 tails per length (one-byte tails random too): a sanity run
#   --issue  also the 953,388-byte probe file of issue 18, 40 tails of 8 and
#            16 bytes (a few minutes more: each trial restores it whole)
#   OUTDIR   where appended.csv goes (default: a temporary directory)
# Environment: TEXT (default /usr/share/common-licenses/GPL-3),
#   BINARY (default /usr/bin/bash, read from 256 KiB on). Build first:
#   cmake --preset release && cmake --build --preset release -j2 --target ornik
# Prints the inputs' sha256 on standard error and a Markdown table on
# standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

trials=300 spot=50 issue=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) trials=30 spot=30 ;;
    --issue) issue=1 ;;
    *) break ;;
  esac
  shift
done
work=$(mktemp -d "${TMPDIR:-/tmp}/appended.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=${1:-$work}
mkdir -p "$out"

[ -f build-release/libornik.a ] || { echo "build-release/libornik.a missing: build it first" >&2; exit 2; }
# shellcheck disable=SC2046  # the flags are several words
g++ -O2 -std=c++20 -Iinclude bench/appended.cpp build-release/libornik.a \
  $(pkg-config --libs libxxhash) -pthread -o "$work/appended"

probe() {  # probe MODULUS FILE: log-like lines whose numbers cycle every MODULUS lines
  seq 0 59999 | awk -v m="$1" '{print "probe line " ($1*7919)%m}' >"$2"
}
dd if="${TEXT:-/usr/share/common-licenses/GPL-3}" of="$work/text" bs=32768 count=1 status=none
dd if="${BINARY:-/usr/bin/bash}" of="$work/binary" bs=32768 skip=8 count=1 status=none
probe 10007 "$work/issue"  # the issue's file: no line repeats in its first 160 KB
cp "$work/issue" "$work/loglike"
truncate -s 32768 "$work/loglike"
probe 1009 "$work/repetitive"  # the same lines in a 15 KB cycle
truncate -s 65536 "$work/repetitive"
(cd "$work" && sha256sum text binary loglike repetitive issue) >&2

inputs=(text="$work/text" binary="$work/binary" loglike="$work/loglike"
        repetitive="$work/repetitive")
csv=$out/appended.csv
"$work/appended" -n $trials "${inputs[@]}" >"$csv"
"$work/appended" -n $spot -o 5 "${inputs[@]}" | tail -n +2 >>"$csv"
"$work/appended" -n $spot -v ornik4b "${inputs[@]}" | tail -n +2 >>"$csv"
if [ $issue = 1 ]; then
  "$work/appended" -n 40 -l 8,16 issue="$work/issue" | tail -n +2 >>"$csv"
fi

# Each outcome as a count and a percentage of the trials.
awk -F, 'NR == 1 { next }
  function c(k) { return k == 0 ? "0" : sprintf("%d (%.1f %%)", k, 100 * k / $7) }
  BEGIN {
    print "| program | option | input | bytes | stream | tail | trials | wrong, status 0 | right, status 0 | trailing data | truncated | other |"
    print "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  }
  { printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
      $1, $2, $3, $4, $5, $6, $7, c($8), c($9), c($10), c($11), c($12) }' "$csv"
echo "CSV: $csv" >&2
