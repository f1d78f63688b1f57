#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus
# in fuzz/corpus/ for a while (default 60 seconds each). Any finding (a crash,
# a failed property, a sanitizer report, a leak, a timeout) fails the run; the
# input that found it is kept under build-fuzz/findings/.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# The seed corpus is only read: what a run adds goes to a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decompress roundtrip damaged streaming frame deflate_stage)

scripts/install-clang.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

findings=build-fuzz/findings
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  log=$scratch/$target.log
  status=0
  # One process, one input at a time; an input that takes over a minute is a
  # finding too. The frame target restores small blocks at every option:
  # each costs a few MiB and milliseconds, so 1 GiB (a model faulted in
  # whole) or 20 s for one input is a finding, with room for a loaded machine.
  limits=(-timeout=60)
  [ "$target" = frame ] && limits=(-timeout=20 -rss_limit_mb=1024)
  build-fuzz/fuzz/${target}_fuzzer -max_total_time="$seconds" "${limits[@]}" -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$scratch/$target" "fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  runs=$(awk '/stat::number_of_executed_units/ { print $NF }' "$log")
  speed=$(awk '/stat::average_exec_per_sec/ { print $NF }' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target: ${runs:-?} inputs in ${seconds} s (${speed:-?}/s), ${cov:-cov: ?}, no finding"
  else
    failed=1
    echo "fuzz $target: FINDING (exit $status) after ${runs:-?} inputs; kept in $findings/:"
    grep -E 'property failed|ERROR|SUMMARY|Test unit written|Base64' "$log" | head -n 12 | sed 's/^/    /'
  fi
done
exit $failed
