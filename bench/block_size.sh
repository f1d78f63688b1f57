#!/usr/bin/env bash
# Ratio lost by cutting the input into independent blocks, each coded as its
# own plain stream (as the framed container does), against one stream over
# the whole input. Used to choose the container's default block size.
#
# Usage: bench/block_size.sh PROGRAM INPUT OPTION MIB...
#   PROGRAM  ornik4 or ornik4b (a path)
#   INPUT    the file to measure
#   OPTION   memory option 0..9
#   MIB      block sizes in MiB (1 MiB = 1048576 bytes)
#
# Prints CSV on standard output:
#   option,block_mib,blocks,compressed_bytes,loss_percent
# with block_mib "stream" for the one stream (loss 0). The sizes include the
# container's framing: 100 bytes for a one-block frame and 36 bytes for each
# further block, so the one stream counts as a one-block frame. The elapsed
# seconds of each line go to standard error.
set -euo pipefail

if [ $# -lt 4 ]; then
  sed -n '6,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
program=$1 input=$2 option=$3
shift 3

work=$(mktemp -d "${TMPDIR:-/tmp}/block_size.XXXXXX")
trap 'rm -rf "$work"' EXIT

since() {  # since START: seconds elapsed from START (date +%s.%N)
  printf '%.1f' "$(echo "$(date +%s.%N) - $1" | bc)"
}

frame_bytes() {  # frame_bytes BLOCKS: the container's overhead for that many blocks
  echo $((100 + 36 * ($1 - 1)))
}

echo "option,block_mib,blocks,compressed_bytes,loss_percent"

# The one stream: the baseline every block size is compared with.
start=$(date +%s.%N)
"$program" "$option" "$input" "$work/stream" >/dev/null
stream=$(( $(stat -c %s "$work/stream") + $(frame_bytes 1) ))
rm -f "$work/stream"
echo "option $option stream: $(since "$start") s" >&2
echo "$option,stream,1,$stream,0.000"

for mib in "$@"; do
  start=$(date +%s.%N)
  mkdir "$work/pieces"
  # Exact MiB counts; the last piece holds whatever is left.
  split -b $((mib * 1048576)) -a 4 "$input" "$work/pieces/p"
  blocks=0 sum=0
  for piece in "$work/pieces"/p*; do
    "$program" "$option" "$piece" "$piece.out" >/dev/null
    sum=$((sum + $(stat -c %s "$piece.out")))
    blocks=$((blocks + 1))
    rm -f "$piece" "$piece.out"  # keep at most one piece's output on disk
  done
  rmdir "$work/pieces"
  total=$((sum + $(frame_bytes "$blocks")))
  loss=$(echo "scale=6; ($total - $stream) * 100 / $stream" | bc)
  echo "option $option block $mib MiB: $(since "$start") s" >&2
  printf '%s,%s,%s,%s,%.3f\n' "$option" "$mib" "$blocks" "$total" "$loss"
done
