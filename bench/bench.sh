#!/usr/bin/env bash
# Compressed size, compress and decompress speed, and peak memory of both
# programs against the usual general-purpose compressors, on the fixed corpus
# of bench/corpus.sh. Writes a CSV of every figure, a Markdown summary and two
# plots (size against compress speed, size against decompress speed).
#
# Usage: bench/bench.sh [--quick] [--runs N] [--options "0 5 9"] [--out DIR]
#        bench/bench.sh --threads | --large [MiB]
#   --quick    the first 400 kB of each corpus file, options 0 and 5, one timed
#              run each: a sanity run of a minute or two; results go to
#              bench/data/quick/ unless --out is given
#   --runs N   timed runs per command (default 3; the median is quoted)
#   --options  memory options of our programs (default "0 5 9")
#   --out DIR  where results.csv, summary.md and the plots go (default docs/bench)
#   --replot   measure nothing: remake the summary and plots from DIR/results.csv
#   --programs "ornik ..."  measure only these programs; the other rows of
#              DIR/results.csv stay as they are
#   --threads  only the restore speed of ornik against its thread count (also
#              part of the full run): 64 MiB of kernel source text in blocks
#              of 8 MiB, restored on 1 to 2 x cores threads; DIR/threads.*
#   --large    only the large case, on demand: a tar of a source tree (the
#              first MiB of Debian's linux-source tar, default 1024) by ornik
#              on all cores, xz -9 -T0 and zstd -19 -T0; DIR/large.*
# Environment: BUILD (build directory, default build-bench), BENCH_NO_INSTALL=1
# to install nothing (missing peers are then left out), THREADS_MIB (the
# thread plot's input, default 64).
#
# Every command first runs once untimed: that run measures peak memory
# (/usr/bin/time %M), restores the output, compares it with the input and
# warms the caches. hyperfine then times it (plus one more warm-up run for the
# peers, which are fast enough to be sensitive to it). The plain programs run
# with ORNIK_THREADS=1 and =2 when compressing; they restore on one thread.
# ornik runs at its default and with blocks of 8 MiB, on one and two threads
# both ways (the corpus files are single blocks: its thread plot uses a larger
# text).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
replot=0
part=all
large_mib=1024
only=""
threads_mib=${THREADS_MIB:-64}
runs=3
options="0 5 9"
dest=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --replot) replot=1 ;;
    --threads) part=threads ;;
    --programs) only=" $2 "; shift ;;
    --large)
      part=large
      if [[ "${2:-}" =~ ^[0-9]+$ ]]; then large_mib=$2; shift; fi ;;
    --runs) runs=$2; shift ;;
    --options) options=$2; shift ;;
    --out) dest=$2; shift ;;
    *) sed -n '2,35p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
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

build_programs() {
  # A build directory that exists keeps its settings (tests and all).
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j 2 >/dev/null
}

# The first $1 MiB of the tar of Debian's linux-source: real source text, the
# same on every machine; prints its path.
source_tar() {
  local file=bench/data/linux-$1M.tar
  if [ ! -f "$file" ]; then
    local archive
    archive=$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | tail -n 1 || true)
    if [ -z "$archive" ]; then
      sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
      $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq linux-source >/dev/null
      archive=$(ls /usr/src/linux-source-*.tar.xz | tail -n 1)
    fi
    mkdir -p bench/data
    xz -dc "$archive" | head -c $(($1 << 20)) > "$file.part" || true
    [ "$(stat -c %s "$file.part")" -eq $(($1 << 20)) ] || { echo "bench.sh: $archive is smaller than $1 MiB" >&2; exit 1; }
    mv "$file.part" "$file"
  fi
  echo "$file"
}

machine_line() {
  local cpu
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo | sed 's/  */ /g')
  echo "$cpu, $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB; $(date -u '+%Y-%m-%d')"
}

# ---- restore speed against threads ------------------------------------------------
threads_plot() {
  local machine
  machine=$(sed -n 's/^# machine: //p' "$dest/threads.csv")
  awk -F, 'NR > 1 && !/^#/ { print $1, $6 }' "$dest/threads.csv" > "$tmp/threads.dat"
  local one cores
  one=$(awk 'NR == 1 { print $2 }' "$tmp/threads.dat")
  cores=$(sed -n 's/^# cores: //p' "$dest/threads.csv")
  gnuplot <<GNUPLOT
set terminal pngcairo size 900,600 font 'DejaVu Sans,11'
set output '$dest/threads.png'
set title "ornik: restore speed against threads\n{/*0.8 $threads_mib MiB of kernel source text, option 5, blocks of 8 MiB; $machine}"
set xlabel 'threads (-T)'
set ylabel 'restore speed, MB/s (median of $runs run(s))'
set grid ytics lc rgb '#dddddd'
set xtics 1
set yrange [0:*]
set key left top box
set arrow from $cores, graph 0 to $cores, graph 1 nohead dt 3 lc rgb '#888888'
set label 'cores' at $cores, graph 0.05 offset 0.5,0 textcolor rgb '#888888'
plot '$tmp/threads.dat' using 1:2 with linespoints lw 2.5 pt 7 ps 1.5 lc rgb '#c00000' title 'ornik -d -T N', \
     '' using 1:(\$1 <= $cores ? $one * \$1 : 1/0) with lines dt 2 lc rgb '#555555' title 'one thread x N'
GNUPLOT
}

threads_part() {
  local text exe packed bytes max
  text=$(source_tar "$threads_mib")
  exe=$root/$build/ornik
  packed=$tmp/threads.ornik
  bytes=$(stat -c %s "$text")
  "$exe" -q -c -B8M "$text" > "$packed"
  "$exe" -dc "$packed" | cmp - "$text"
  max=$((2 * $(nproc)))
  [ "$max" -ge 4 ] || max=4
  {
    echo "threads,median_s,min_s,max_s,runs,MB_per_s"
    echo "# machine: $(machine_line)"
    echo "# cores: $(nproc)"
    echo "# input: first $threads_mib MiB of the linux-source tar, $bytes bytes -> $(stat -c %s "$packed") (ornik -B8M, option 5)"
  } > "$dest/threads.csv"
  for t in $(seq 1 "$max"); do
    hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$tmp/h.csv" \
      "$exe -dc -T$t $packed > /dev/null" >/dev/null
    tail -n 1 "$tmp/h.csv" | awk -F, -v t="$t" -v r="$runs" -v b="$bytes" \
      '{ printf "%d,%s,%s,%s,%d,%.3f\n", t, $(NF-4), $(NF-1), $NF, r, b / 1e6 / $(NF-4) }' >> "$dest/threads.csv"
    tail -n 1 "$dest/threads.csv" >&2
  done
  threads_plot
  echo "wrote $dest/threads.csv, $dest/threads.png" >&2
}

# ---- the large case, on demand -------------------------------------------------------
large_part() {
  local tar bytes exe
  tar=$(source_tar "$large_mib")
  bytes=$(stat -c %s "$tar")
  exe=$root/$build/ornik
  local -a rows=(
    "ornik|default on all cores|ornik|$exe -q -c -T0 \"\$in\" > \"\$out\"|$exe -q -dc -T0 \"\$out\" > \"\$back\""
    "xz|-9 -T0|xz|xz -9 -T0 -c \"\$in\" > \"\$out\"|xz -dc -T0 \"\$out\" > \"\$back\""
    "zstd|-19 -T0|zst|zstd -q -19 -T0 -c \"\$in\" > \"\$out\"|zstd -q -dc \"\$out\" > \"\$back\""
  )
  local csv_large=$dest/large.csv
  echo "program,setting,bytes,compressed_bytes,percent,compress_s,decompress_s,compress_MB_per_s,decompress_MB_per_s,compress_peak_KiB,decompress_peak_KiB" > "$csv_large"
  local row name setting ext ccmd dcmd
  for row in "${rows[@]}"; do
    IFS='|' read -r name setting ext ccmd dcmd <<< "$row"
    local in=$tar out=$tmp/large.$ext back=$tmp/large.back
    env in="$in" out="$out" back="$back" /usr/bin/time -f "%e %M" -o "$tmp/c" sh -c "$ccmd"
    env in="$in" out="$out" back="$back" /usr/bin/time -f "%e %M" -o "$tmp/d" sh -c "$dcmd"
    cmp "$in" "$back"
    read -r cs cm < <(tail -n 1 "$tmp/c")
    read -r ds dm < <(tail -n 1 "$tmp/d")
    local packed
    packed=$(stat -c %s "$out")
    awk -v n="$name" -v s="$setting" -v b="$bytes" -v p="$packed" -v cs="$cs" -v ds="$ds" -v cm="$cm" -v dm="$dm" \
      'BEGIN { printf "%s,%s,%d,%d,%.2f,%.1f,%.1f,%.2f,%.2f,%d,%d\n", n, s, b, p, 100 * p / b, cs, ds, b / 1e6 / cs, b / 1e6 / ds, cm, dm }' \
      >> "$csv_large"
    tail -n 1 "$csv_large" >&2
    rm -f "$out" "$back"
  done
  {
    echo "# The large case: $large_mib MiB of source"
    echo
    echo "The first $bytes bytes of the tar of Debian's linux-source ($(basename "$(ls /usr/src/linux-source-*.tar.xz | tail -n 1)")),"
    echo "one run each (wall time from /usr/bin/time), on $(machine_line)."
    echo "Run with \`bench/bench.sh --large $large_mib\`."
    echo
    echo "| program | setting | compressed | % of input | compress s | restore s | compress MB/s | restore MB/s | peak MiB (c / d) |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
    awk -F, 'NR > 1 { printf "| %s | %s | %d | %.2f | %.1f | %.1f | %.2f | %.2f | %d / %d |\n", $1, $2, $4, $5, $6, $7, $8, $9, ($10 + 1023) / 1024, ($11 + 1023) / 1024 }' "$csv_large"
  } > "$dest/large.md"
  cat "$dest/large.md"
}

case $part in
  threads)
    if [ "$replot" = 1 ]; then threads_plot; else build_programs; threads_part; fi
    exit 0 ;;
  large)
    build_programs
    large_part
    exit 0 ;;
esac

if [ "$replot" = 0 ]; then
build_programs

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
# ornik restores on as many threads as it compresses with.
for blocks in default -B8M; do
  flag=""; [ "$blocks" = default ] || flag=$blocks
  for threads in 1 2; do
    configs+=("ornik|$blocks|$threads|ornik|$root/$build/ornik -q -c $flag -T$threads \"\$in\" > \"\$out\"|$root/$build/ornik -q -dc -T$threads \"\$out\" > \"\$back\"")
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
header="file,bytes,program,level,threads,direction,compressed_bytes,median_s,min_s,max_s,runs,MB_per_s,peak_KiB"
if [ -n "$only" ] && [ -f "$csv" ]; then
  # Keep the other programs' figures; the corpus totals are made anew below.
  awk -F, -v only="$only" 'NR > 1 && $1 != "ALL" && index(only, " " $3 " ") == 0' "$csv" > "$tmp/kept.csv"
  { echo "$header"; cat "$tmp/kept.csv"; } > "$csv"
else
  echo "$header" > "$csv"
fi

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
    [ -z "$only" ] || [[ "$only" == *" $name "* ]] || continue
    out_file=$tmp/packed.$ext
    back=$tmp/restored
    rm -f "$out_file" "$back"
    cmem=$(peak "$ccmd")
    # The plain programs restore on one thread whatever compressed.
    restores=1; [ "$threads" != 2 ] || [ "$name" = ornik ] || restores=0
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
    if [ "$threads" = 2 ] && [ "$restores" = 1 ]; then
      dmem=$(peak "$dcmd")
      cmp -s "$in" "$back" || { echo "bench.sh: $name $level did not restore $f" >&2; exit 1; }
    fi
    packed=$(stat -c %s "$out_file")
    warm=1; [ "$threads" = - ] || warm=0
    read -r cmed cmin cmax < <(timed "$ccmd" "$warm")
    echo "$f,$bytes,$name,$level,$threads,compress,$packed,$cmed,$cmin,$cmax,$runs,$(mbps "$cmed"),$cmem" >> "$csv"
    if [ "$restores" = 1 ]; then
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
  [ -z "$only" ] || echo "partial run: only${only% } measured on $(date -u '+%Y-%m-%d %H:%M UTC'), the rest kept"
} > "$dest/machine.txt.new"
# A partial run keeps the first run's description of the others.
if [ -n "$only" ] && [ -f "$dest/machine.txt" ]; then
  grep -v '^partial run:' "$dest/machine.txt" > "$tmp/machine.txt"
  tail -n 1 "$dest/machine.txt.new" >> "$tmp/machine.txt"
  mv "$tmp/machine.txt" "$dest/machine.txt"
  rm "$dest/machine.txt.new"
else
  mv "$dest/machine.txt.new" "$dest/machine.txt"
fi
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
    $1 == "ALL" && $6 == "decompress" { d[$3 "," $4 "," $5] = $0 }
    END {
      for (i = 0; i < n; i++) {
        split(c[order[i]], x, ",")
        # The plain programs restore on one thread, whatever compressed.
        k = order[i]; if (!(k in d)) k = x[3] "," x[4] ",1"
        split(d[k], y, ",")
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
  # ornik (frames of ornik4, option 5) at its default and with blocks of 8 MiB.
  names+=("ornik (ours), 1 thread" "ornik (ours), 2 threads")
  conds+=('$3 == "ornik" && $5 == 1' '$3 == "ornik" && $5 == 2')
  styles+=("lw 1.5 pt 13 ps 1.6 lc rgb '#008060'" "lw 1.5 pt 15 ps 1.5 lc rgb '#00b050'")
  offsets+=("0,-0.9" "0,0.9")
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
    # On the corpus both block sizes are one block: the same bytes, one point.
    [[ "${names[$i]}" == ornik\ * ]] && continue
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
set label 1 'point labels: the level; for ours the memory option N (ornik: option 5)' at screen 0.99, screen 0.02 right font ',9'
plot $plots
GNUPLOT
}
plot compress "$dest/compress.png" "Compressed size against compression speed (lower and further right is better)"
plot decompress "$dest/decompress.png" "Compressed size against decompression speed (lower and further right is better)"

echo "wrote $csv, $dest/summary.md, $dest/compress.png, $dest/decompress.png" >&2
cat "$dest/summary.md"

# The corpus files are single blocks: the thread plot needs a larger text.
if [ "$replot" = 1 ]; then
  [ ! -f "$dest/threads.csv" ] || threads_plot
elif [ "$quick" = 0 ] && [ -z "$only" ]; then
  threads_part
fi
