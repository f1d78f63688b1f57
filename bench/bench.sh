#!/usr/bin/env bash
# Compressed size, compress and decompress speed, and peak memory of both
# programs against the usual general-purpose compressors, on the fixed corpus
# of bench/corpus.sh. Writes a CSV of every figure, a Markdown summary and two
# plots (size against compress speed, size against decompress speed).
#
# Usage: bench/bench.sh [--quick] [--runs N] [--options "0 5 9"] [--out DIR]
#   --quick    the first 400 kB of each corpus file, options 0 and 5, one timed
#              run each: a sanity run of a minute or two; results go to
#              bench/data/quick/ unless --out is given
#   --runs N   timed runs per command (default 3; the median is quoted)
#   --options  memory options of our programs (default "0 5 9")
#   --out DIR  where results.csv, summary.md and the plots go (default docs/bench)
#   --replot   measure nothing: remake the summary and plots from DIR/results.csv
# Environment: BUILD (build directory, default build-bench), BENCH_NO_INSTALL=1
# to install nothing (missing peers are then left out).
#
# Every command first runs once untimed: that run measures peak memory
# (/usr/bin/time %M), restores the output, compares it with the input and
# warms the caches. hyperfine then times it (plus one more warm-up run for the
# peers, which are fast enough to be sensitive to it). Our programs run with
# ORNIK_THREADS=1 and =2 when compressing; decompression always runs on one
# thread.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
replot=0
runs=3
options="0 5 9"
dest=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --replot) replot=1 ;;
    --runs) runs=$2; shift ;;
    --options) options=$2; shift ;;
    --out) dest=$2; shift ;;
    *) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
if [ "$quick" = 1 ]; then
  [ -n "$dest" ] || dest=bench/data/quick
  runs=1
  [ "$options" != "0 5 9" ] || options="0 5"
fi
[ -n "$dest" ] || dest=docs/bench
build=${BUILD:-build-bench}

# ---- tools ------------------------------------------------------------------
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
if [ "${BENCH_NO_INSTALL:-0}" != 1 ]; then
  for pair in gzip:gzip bzip2:bzip2 xz:xz-utils zstd:zstd brotli:brotli 7zz:7zip; do
    command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
  done
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
csv=$dest/results.csv
mkdir -p "$dest"

if [ "$replot" = 0 ]; then
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 2 >/dev/null

# ---- corpus -----------------------------------------------------------------
bench/corpus.sh bench/data/corpus >&2
files=$(awk '{print $2}' bench/corpus.sha256)
corpus=bench/data/corpus
if [ "$quick" = 1 ]; then
  corpus=bench/data/quick-corpus
  mkdir -p "$corpus"
  for f in $files; do head -c 400000 "bench/data/corpus/$f" > "$corpus/$f"; done
fi

# ---- what runs ----------------------------------------------------------------
# One line per compressor setting: name|level|threads|extension|compress|decompress,
# the commands reading $in and writing $out (compress) or reading $out and
# writing $back (decompress).
configs=()
for program in ornik4 ornik4b; do
  exe=$root/$build/$program
  for opt in $options; do
    for threads in 1 2; do
      configs+=("$program|$opt|$threads|ok4|ORNIK_THREADS=$threads $exe $opt \"\$in\" \"\$out\"|$exe d \"\$out\" \"\$back\"")
    done
  done
done
peer() { command -v "$1" >/dev/null && configs+=("$1|$2|-|$3|$4|$5"); return 0; }
peer gzip -6 gz 'gzip -6 -c "$in" > "$out"' 'gzip -dc "$out" > "$back"'
peer gzip -9 gz 'gzip -9 -c "$in" > "$out"' 'gzip -dc "$out" > "$back"'
peer bzip2 -9 bz2 'bzip2 -9 -c "$in" > "$out"' 'bzip2 -dc "$out" > "$back"'
peer xz -6 xz 'xz -6 -c "$in" > "$out"' 'xz -dc "$out" > "$back"'
peer xz -9e xz 'xz -9e -c "$in" > "$out"' 'xz -dc "$out" > "$back"'
peer zstd -3 zst 'zstd -q -3 -c "$in" > "$out"' 'zstd -q -dc "$out" > "$back"'
peer zstd -19 zst 'zstd -q -19 -c "$in" > "$out"' 'zstd -q -dc "$out" > "$back"'
peer zstd "-22 --long" zst 'zstd -q --ultra -22 --long -c "$in" > "$out"' \
  'zstd -q --long -dc "$out" > "$back"'
peer brotli -11 br 'brotli -q 11 -c "$in" > "$out"' 'brotli -dc "$out" > "$back"'
# 7-Zip's PPMd (order and memory of -mx9); the archive must not exist beforehand.
peer 7zz "PPMd -mx9" 7z 'rm -f "$out" && 7zz a -bso0 -bsp0 -t7z -m0=PPMd -mx9 "$out" "$in"' \
  '7zz e -so "$out" > "$back"'

# ---- measure ------------------------------------------------------------------
echo "file,bytes,program,level,threads,direction,compressed_bytes,median_s,min_s,max_s,runs,MB_per_s,peak_KiB" > "$csv"

# Runs "$1" once under /usr/bin/time; prints the peak resident set in KiB.
peak() {
  env in="$in" out="$out_file" back="$back" /usr/bin/time -f %M -o "$tmp/mem" sh -c "$1" >/dev/null
  tail -n 1 "$tmp/mem"
}
# Times "$1" with hyperfine; prints "median min max".
timed() {
  env in="$in" out="$out_file" back="$back" hyperfine --style none --warmup "$2" --runs "$runs" \
    --export-csv "$tmp/h.csv" "$1" >/dev/null
  tail -n 1 "$tmp/h.csv" | awk -F, '{ print $(NF-4), $(NF-1), $NF }'
}

mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.3f", b / 1e6 / s }'; }

start=$(date +%s)
for f in $files; do
  in=$corpus/$f
  bytes=$(stat -c %s "$in")
  for config in "${configs[@]}"; do
    IFS='|' read -r name level threads ext ccmd dcmd <<< "$config"
    out_file=$tmp/packed.$ext
    back=$tmp/restored
    rm -f "$out_file" "$back"
    cmem=$(peak "$ccmd")
    if [ "$threads" = 2 ]; then
      # Two threads must write the very bytes of one thread.
      if ! cmp -s "$out_file" "$tmp/one-thread.$ext"; then
        echo "bench.sh: $name $level wrote other bytes on two threads for $f" >&2
        exit 1
      fi
    else
      dmem=$(peak "$dcmd")
      if ! cmp -s "$in" "$back"; then
        echo "bench.sh: $name $level did not restore $f" >&2
        exit 1
      fi
      cp "$out_file" "$tmp/one-thread.$ext"
    fi
    packed=$(stat -c %s "$out_file")
    warm=1; [ "$threads" = - ] || warm=0
    read -r cmed cmin cmax < <(timed "$ccmd" "$warm")
    echo "$f,$bytes,$name,$level,$threads,compress,$packed,$cmed,$cmin,$cmax,$runs,$(mbps "$cmed"),$cmem" >> "$csv"
    # Decompression does not depend on the compressor's thread count.
    if [ "$threads" != 2 ]; then
      read -r dmed dmin dmax < <(timed "$dcmd" "$warm")
      echo "$f,$bytes,$name,$level,$threads,decompress,$packed,$dmed,$dmin,$dmax,$runs,$(mbps "$dmed"),$dmem" >> "$csv"
    fi
    printf '%-14s %-8s %-10s %-2s %9d -> %9d  %7.3f s  %6.3f s  %7d KiB  [%d s]\n' "$f" "$name" \
      "$level" "$threads" "$bytes" "$packed" "$cmed" "${dmed:-0}" "$cmem" $(( $(date +%s) - start )) >&2
  done
done

# The whole corpus: total sizes over total median times, peak over the files.
awk -F, 'NR > 1 {
    key = $3 "," $4 "," $5 "," $6
    if (!(key in bytes)) order[n++] = key
    bytes[key] += $2; packed[key] += $7; med[key] += $8; lo[key] += $9; hi[key] += $10
    runs[key] = $11; if ($13 > mem[key]) mem[key] = $13
  }
  END {
    for (i = 0; i < n; i++) {
      k = order[i]; split(k, p, ",")
      printf "ALL,%d,%s,%s,%s,%s,%d,%.6f,%.6f,%.6f,%d,%.3f,%d\n", bytes[k], p[1], p[2], p[3], p[4],
        packed[k], med[k], lo[k], hi[k], runs[k], bytes[k] / 1e6 / med[k], mem[k]
    }
  }' "$csv" > "$tmp/all.csv"
cat "$tmp/all.csv" >> "$csv"

# ---- where and how ---------------------------------------------------------------
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo | sed 's/  */ /g')
cores=$(nproc)
cxx=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$build/CMakeCache.txt")
if "$cxx" --version | grep -q clang; then
  compiler="clang $("$cxx" -dumpversion)"
else
  compiler="GCC $("$cxx" -dumpfullversion)"
fi
when=$(date -u +%Y-%m-%d)
total=$(awk -F, '$1 == "ALL" { print $2; exit }' "$csv")
{
  echo "plot: $cpu, $cores cores; $compiler, -O3 (CMake Release); $when"
  echo "machine: $cpu, $cores cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB"
  echo "compiler: $compiler, CMake Release"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "corpus: $total bytes ($(echo $files | tr ' ' ',')), runs: $runs, options: $options"
  echo "tools: $(hyperfine --version); $(gzip --version | head -n 1); $(bzip2 --help 2>&1 | head -n 1)"
  for t in xz zstd brotli; do command -v $t >/dev/null && echo "       $($t --version | head -n 1)"; done
  command -v 7zz >/dev/null && echo "       $(7zz 2>/dev/null | sed -n 2p)"
} > "$dest/machine.txt"
fi

machine=$(sed -n 's/^plot: //p' "$dest/machine.txt")
runs=$(awk -F, '$1 == "ALL" { print $11; exit }' "$csv")
total=$(awk -F, '$1 == "ALL" { print $2; exit }' "$csv")
total_mb=$(awk -v b="$total" 'BEGIN { printf "%.2f", b / 1e6 }')

# ---- summary table -------------------------------------------------------------
{
  echo "| program | level | threads | compressed | % of input | compress MB/s | decompress MB/s | peak MiB (c / d) |"
  echo "|---|---|---|---:|---:|---:|---:|---:|"
  awk -F, 'function grouped(n,  s) {
      s = sprintf("%d", n)
      while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", s)
      return s
    }
    $1 == "ALL" && $6 == "compress" { c[$3 "," $4 "," $5] = $0; order[n++] = $3 "," $4 "," $5 }
    $1 == "ALL" && $6 == "decompress" { d[$3 "," $4] = $0 }
    END {
      for (i = 0; i < n; i++) {
        split(c[order[i]], x, ","); split(d[x[3] "," x[4]], y, ",")
        printf "| %s | %s | %s | %s | %.2f | %.2f | %.2f | %d / %d |\n", x[3], x[4], x[5],
          grouped(x[7]), 100 * x[7] / x[2], x[12], y[12], (x[13] + 1023) / 1024, (y[13] + 1023) / 1024
      }
    }' "$csv"
} > "$dest/summary.md"

# ---- plots ------------------------------------------------------------------------
# One data block per series: speed, % of input, label.
series() {  # direction, awk condition on program/threads
  awk -F, -v dir="$1" '$1 == "ALL" && $6 == dir && ('"$2"') {
      label = $4; sub(/^-/, "", label); sub(/ --long/, "+long", label); sub(/PPMd -mx9/, "mx9", label)
      printf "%s %.3f \"%s\"\n", $12, 100 * $7 / $2, label
    }' "$csv"
}
plot() {  # direction, file, title
  local dir=$1 file=$2 title=$3 plots="" timing="median of $runs runs"
  [ "$runs" != 1 ] || timing="one run"
  local -a names conds styles offsets
  if [ "$dir" = compress ]; then
    names=("ornik4 (ours), 1 thread" "ornik4 (ours), 2 threads"
           "ornik4b (ours), 1 thread" "ornik4b (ours), 2 threads")
    conds=('$3 == "ornik4" && $5 == 1' '$3 == "ornik4" && $5 == 2'
           '$3 == "ornik4b" && $5 == 1' '$3 == "ornik4b" && $5 == 2')
    styles=("lw 2.5 pt 7 ps 1.6 lc rgb '#c00000'" "lw 2.5 pt 5 ps 1.5 lc rgb '#ff6a00'"
            "lw 2.5 pt 9 ps 1.8 lc rgb '#6a00a8'" "lw 2.5 pt 11 ps 1.8 lc rgb '#d04ce0'")
    # One thread's options labelled left of the points, two threads' right.
    offsets=("-1.2,0.6" "1.2,-0.6" "-1.2,0.6" "1.2,-0.6")
  else
    names=("ornik4 (ours)" "ornik4b (ours)")
    conds=('$3 == "ornik4"' '$3 == "ornik4b"')
    styles=("lw 2.5 pt 7 ps 1.6 lc rgb '#c00000'" "lw 2.5 pt 9 ps 1.8 lc rgb '#6a00a8'")
    offsets=("-1.2,0.6" "1.2,-0.6")
  fi
  local ours=${#names[@]}
  local peers=(gzip bzip2 xz zstd brotli 7zz)
  local colours=("#1f77b4" "#2ca02c" "#17becf" "#7f7f7f" "#8c564b" "#bcbd22")
  for i in "${!peers[@]}"; do
    names+=("${peers[$i]/7zz/7-Zip PPMd}")
    conds+=("\$3 == \"${peers[$i]}\"")
    styles+=("lw 1.2 dt 2 pt 6 ps 1.1 lc rgb '${colours[$i]}'")
    offsets+=("0,0.9")
  done
  for i in "${!names[@]}"; do
    series "$dir" "${conds[$i]}" > "$tmp/s$i.dat"
    [ -s "$tmp/s$i.dat" ] || continue
    [ -n "$plots" ] && plots+=", "
    plots+="'$tmp/s$i.dat' using 1:2 with linespoints ${styles[$i]} title '${names[$i]}'"
    local colour=${styles[$i]##*rgb }
    local font="',9'"; [ "$i" -lt "$ours" ] && font="',11'"
    # Two threads write the same bytes as one: the option is already labelled.
    [[ "${names[$i]}" == *"2 threads" ]] && continue
    plots+=", '' using 1:2:3 with labels offset char ${offsets[$i]} font $font"
    plots+=" textcolor rgb $colour notitle"
  done
  gnuplot <<GNUPLOT
set terminal pngcairo size 1100,720 font 'DejaVu Sans,11'
set output '$file'
set title "$title\n{/*0.8 $machine}"
set logscale x 10
set format x '%g'
set xlabel '$dir speed, MB/s (10^6 bytes of input per second, $timing; log scale)'
set ylabel 'compressed size, % of the corpus ($total_mb MB, 5 files)'
set grid xtics mxtics ytics lc rgb '#dddddd'
set key outside right top box opaque
set offsets graph 0.05, graph 0.05, graph 0.08, graph 0.05
set label 1 'point labels: the level; for ours the memory option N' at screen 0.99, screen 0.02 right font ',9'
plot $plots
GNUPLOT
}
plot compress "$dest/compress.png" "Compressed size against compression speed (lower and further right is better)"
plot decompress "$dest/decompress.png" "Compressed size against decompression speed (lower and further right is better)"

echo "wrote $csv, $dest/summary.md, $dest/compress.png, $dest/decompress.png" >&2
cat "$dest/summary.md"
