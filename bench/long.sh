#!/usr/bin/env bash
# Long repeats: ornik against the compressors that look far back, on a tar of
# two versions of one source tree and on a backup-like mix, both ways: sizes,
# user+sys CPU seconds, wall seconds and peak memory. Also ornik against the
# ornik before the long-range stage on the corpus files without long repeats.
# Writes DIR/long.csv, DIR/long.md and DIR/long.png (size against restore CPU
# time on the versioned set).
#
# Usage: bench/long.sh [--runs N] [--corpus-runs N] [--programs "ornik ..."]
#                      [--sets "versioned mix releases corpus"] [--out DIR] [--replot]
#   --runs N         timed runs per command on the two large sets (default 1;
#                    the median is quoted)
#   --corpus-runs N  timed runs per command on the corpus (default 5)
#   --programs LIST  measure only these programs: ornik ornik-base zstd xz
#                    lrzip zpaq borg; the other rows of DIR/long.csv stay
#   --sets LIST      measure only these sets; the other rows stay
#   --out DIR        where the results go (default docs/bench)
#   --replot         measure nothing: remake long.md and long.png from the CSV
# The sets (bench/long.pin pins their packages, sizes and sha256):
#   versioned  the tar of linux-headers-6.1.0-47-common and -50-common, two
#              releases of one header tree, 120.5 MB
#   mix        64 MiB of libraries, headers, documentation and Python modules
#   releases   the tar of three libssl3 releases, each in a directory of its
#              version: binaries whose addresses moved, 17.8 MB
#   corpus     jargon.txt, stb.h, mime.xml and strace of bench/corpus.sh, each
#              file on its own (ornik and ornik-base only)
# Environment: BUILD (build directory of the new ornik, default build-bench;
# built here when ornik is measured), BASE_ORNIK (the ornik before, default
# ../base-src/build-release/ornik beside this checkout), ORNIK_VARIANTS (ornik's settings,
# "label:flags|label:flags", default "default:"; e.g.
# "default:|nolong:--no-long"), BENCH_NO_INSTALL=1 to install nothing
# (missing peers are then left out).
#
# Every command runs under /usr/bin/time (CPU, wall, peak memory) and every
# restore is compared with the input. The new ornik and the ornik before run
# at their defaults (all cores); zpaq and lrzip use their default threads.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export LC_ALL=C

runs=1
corpus_runs=5
only=""
sets="versioned mix releases corpus"
dest=docs/bench
replot=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --corpus-runs) corpus_runs=$2; shift ;;
    --programs) only=" $2 "; shift ;;
    --sets) sets=$2; shift ;;
    --out) dest=$2; shift ;;
    --replot) replot=1 ;;
    *) sed -n '2,34p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift
done
build=${BUILD:-build-bench}
base=${BASE_ORNIK:-../base-src/build-release/ornik}
variants=${ORNIK_VARIANTS:-default:}
data=bench/data/long
csv=$dest/long.csv
mkdir -p "$dest" "$data"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/long.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

wanted() { [ -z "$only" ] || [[ "$only" == *" $1 "* ]]; }

# ---- tools ------------------------------------------------------------------
need=()
[ -x /usr/bin/time ] || need+=(time)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
if [ "${BENCH_NO_INSTALL:-0}" != 1 ]; then
  for pair in xz:xz-utils zstd:zstd lrzip:lrzip zpaq:zpaq borg:borgbackup; do
    command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
  done
fi
if [ "$replot" = 0 ] && [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# ---- data -------------------------------------------------------------------
# Makes $data/NAME.tar from the pinned packages once; checks it every time.
make_set() {
  local name=$1 line sum bytes file=$data/$1.tar
  line=$(grep "^$name " bench/long.pin)
  read -r _ sum bytes _ <<< "$line"
  if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != "$bytes" ]; then
    local work=$tmp/make-$name
    mkdir -p "$work/debs" "$work/root"
    # shellcheck disable=SC2046  # one word per package
    if ! (cd "$work/debs" && apt-get download $(echo "$line" | cut -d' ' -f4-) >/dev/null 2>../apt.err); then
      cat "$work/apt.err" >&2
      echo "long.sh: a pinned package of '$name' is not in the archive; the set can only be made from the same versions" >&2
      exit 1
    fi
    for deb in "$work"/debs/*.deb; do
      if [ "$name" = releases ]; then
        mkdir -p "$work/root/$(dpkg-deb -f "$deb" Version)"
        dpkg-deb -x "$deb" "$work/root/$(dpkg-deb -f "$deb" Version)"
      else
        dpkg-deb -x "$deb" "$work/root"
      fi
    done
    (cd "$work/root" && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
      --format=gnu -cf - .) | head -c "$bytes" > "$file.part" || true
    mv "$file.part" "$file"
    rm -rf "$work"
  fi
  if ! echo "$sum  $file" | sha256sum --quiet -c - >/dev/null 2>&1; then
    echo "long.sh: $file does not match bench/long.pin (remove it to make it anew)" >&2
    exit 1
  fi
}

corpus_files="jargon.txt stb.h mime.xml strace"
set_files() {  # the files of a set, one a line
  case $1 in
    corpus) for f in $corpus_files; do echo "bench/data/corpus/$f"; done ;;
    *) echo "$data/$1.tar" ;;
  esac
}

# ---- what runs ----------------------------------------------------------------
# One line per setting: program|setting|sets|extension|compress|restore, the
# commands reading $in and writing $out (compress) or reading $out and
# writing $back (restore).
progs=()
exe=$root/$build/ornik
IFS='|' read -ra vs <<< "$variants"
for v in "${vs[@]}"; do
  progs+=("ornik|${v%%:*}|versioned mix releases corpus|ornik|$exe -q -c ${v#*:} \"\$in\" > \"\$out\"|$exe -q -dc \"\$out\" > \"\$back\"")
done
progs+=("ornik-base|default|versioned mix releases corpus|ornik|$base -q -c \"\$in\" > \"\$out\"|$base -q -dc \"\$out\" > \"\$back\"")
peer() { command -v "$1" >/dev/null && progs+=("$1|$2|${6:-versioned mix releases}|$3|$4|$5"); return 0; }
peer zstd "--ultra -22 --long=31" zst 'zstd -q --ultra -22 --long=31 -c "$in" > "$out"' \
  'zstd -q -d --long=31 -c "$out" > "$back"'
peer zstd "-19 --long=31" zst 'zstd -q -19 --long=31 -c "$in" > "$out"' \
  'zstd -q -d --long=31 -c "$out" > "$back"' releases
peer xz -9 xz 'xz -9 -c "$in" > "$out"' 'xz -dc "$out" > "$back"'
# lrzip lowers its own priority to 19 unless told: -N 0 keeps it like the others.
peer lrzip default lrz 'lrzip -Q -N 0 -f -o "$out" "$in"' 'lrzip -Q -N 0 -d -f -o "$back" "$out"'
peer lrzip -z lrz 'lrzip -Q -N 0 -z -f -o "$out" "$in"' 'lrzip -Q -N 0 -d -f -o "$back" "$out"'
# zpaq appends to an existing archive, and restores a file by its stored name.
for m in 4 5; do
  peer zpaq -m$m zpaq "rm -f \"\$out\" && zpaq a \"\$out\" \"\$in\" -m$m >/dev/null 2>&1" \
    'rm -f "$back" && zpaq x "$out" "$in" -to "$back" >/dev/null 2>&1'
done
# borg keeps a repository: its files, in a plain tar, are the compressed size
# (the setting names the compression without its comma, which the CSV keeps).
for c in zstd,22 lzma,9; do
  peer borg "${c%,*} level ${c#*,}" tar "rm -rf \"\$out.repo\" && BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes borg --critical init -e none \"\$out.repo\" && (cd \"\$(dirname \"\$in\")\" && borg --critical create -C $c \"\$out.repo::a\" \"\$(basename \"\$in\")\") && tar -cf \"\$out\" -C \"\$out.repo\" . && rm -rf \"\$out.repo\"" \
    'rm -rf "$back.repo" && mkdir "$back.repo" && tar -xf "$out" -C "$back.repo" && BORG_RELOCATED_REPO_ACCESS_IS_OK=yes borg --critical extract --stdout "$back.repo::a" > "$back" && rm -rf "$back.repo"' releases
done

header="set,bytes,program,setting,direction,compressed_bytes,cpu_s,user_s,sys_s,wall_s,runs,peak_KiB,load_1m,date"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs "$1" once under /usr/bin/time; appends "cpu user sys wall peak" to $2.
timed() {
  env in="$in" out="$out" back="$back" /usr/bin/time -f "%U %S %e %M" -o "$tmp/t" sh -c "$1" >/dev/null
  tail -n 1 "$tmp/t" | awk '{ printf "%.2f %.2f %.2f %.2f %d\n", $1 + $2, $1, $2, $3, $4 }' >> "$2"
}

# Appends the compress and restore rows of program $1 on $set to the CSV.
write_rows() {
  local i=$1 d dir
  for d in c d; do
    dir=compress; [ "$d" = c ] || dir=decompress
    printf '%s,%d,%s,%s,%s,%d,%s,%s,%s,%s,%d,%s,%s,%s\n' "$set" "$bytes" "$name" "$setting" "$dir" \
      "$(cat "$tmp/packed$i")" "$(cut -d' ' -f1 "$tmp/$d$i.all" | median)" \
      "$(cut -d' ' -f2 "$tmp/$d$i.all" | median)" "$(cut -d' ' -f3 "$tmp/$d$i.all" | median)" \
      "$(cut -d' ' -f4 "$tmp/$d$i.all" | median)" "$n" "$(cut -d' ' -f5 "$tmp/$d$i.all" | sort -n | tail -n 1)" \
      "$(cat "$tmp/load$i")" "$(date -u +%Y-%m-%d)" >> "$csv"
  done
}

measure() {  # set
  # Run after run through the programs, so that a change of load over the
  # runs falls on every program alike.
  local set=$1 n=$runs files bytes=0 f
  [ "$set" != corpus ] || n=$corpus_runs
  files=$(set_files "$set")
  for f in $files; do bytes=$((bytes + $(stat -c %s "$f"))); done
  local i row name setting for ext ccmd dcmd r d dir
  local -a chosen=()
  for i in "${!progs[@]}"; do
    IFS='|' read -r name setting for ext ccmd dcmd <<< "${progs[$i]}"
    wanted "$name" || continue
    [[ " $for " == *" $set "* ]] || continue
    if [ "$name" = ornik-base ] && [ ! -x "$base" ]; then
      echo "long.sh: no ornik before at $base (BASE_ORNIK): left out" >&2
      continue
    fi
    chosen+=("$i")
    : > "$tmp/c$i.all"; : > "$tmp/d$i.all"
    cut -d' ' -f1 /proc/loadavg > "$tmp/load$i"
  done
  for r in $(seq 1 "$n"); do
    for i in "${chosen[@]}"; do
      IFS='|' read -r name setting for ext ccmd dcmd <<< "${progs[$i]}"
      : > "$tmp/c.run"; : > "$tmp/d.run"
      [ "$r" != 1 ] || echo 0 > "$tmp/packed$i"
      local started
      started=$(date +%s)
      for f in $files; do
        in=$root/$f out=$tmp/packed.$ext back=$tmp/restored
        rm -f "$out" "$back"
        timed "$ccmd" "$tmp/c.run"
        timed "$dcmd" "$tmp/d.run"
        if ! cmp -s "$in" "$back"; then
          echo "long.sh: $name $setting did not restore $f" >&2
          exit 1
        fi
        [ "$r" != 1 ] || echo $(( $(cat "$tmp/packed$i") + $(stat -c %s "$out") )) > "$tmp/packed$i"
        rm -f "$out" "$back"
      done
      # A run of a set: CPU and wall summed over its files, peak the largest.
      for d in c d; do
        awk '{ c += $1; u += $2; s += $3; w += $4; if ($5 > m) m = $5 }
          END { printf "%.2f %.2f %.2f %.2f %d\n", c, u, s, w, m }' "$tmp/$d.run" >> "$tmp/$d$i.all"
      done
      printf '%-9s %-10s %-22s %10d -> %10d  cpu %8.2f / %8.2f s  [run %d of %d, %d s, load %s]\n' "$set" "$name" \
        "$setting" "$bytes" "$(cat "$tmp/packed$i")" "$(tail -n 1 "$tmp/c$i.all" | cut -d' ' -f1)" \
        "$(tail -n 1 "$tmp/d$i.all" | cut -d' ' -f1)" "$r" "$n" $(( $(date +%s) - started )) \
        "$(cut -d' ' -f1 /proc/loadavg)" >&2
      [ "$r" != "$n" ] || write_rows "$i"
    done
  done
}

if [ "$replot" = 0 ]; then
  if wanted ornik; then
    # A build directory that exists keeps its settings (tests and all).
    [ -f "$build/CMakeCache.txt" ] ||
      cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build" -j 2 --target ornik_command >/dev/null
  fi
  for set in $sets; do
    case $set in
      corpus) bench/corpus.sh bench/data/corpus >&2 ;;
      versioned|mix|releases) make_set "$set" ;;
      *) echo "long.sh: no set '$set'" >&2; exit 2 ;;
    esac
  done
  # Keep the rows of what is not measured now.
  if [ -f "$csv" ]; then
    awk -F, -v only="$only" -v sets=" $sets " 'NR > 1 && !(index(sets, " " $1 " ") &&
        (only == "" || index(only, " " $3 " ")))' "$csv" > "$tmp/kept.csv"
  else
    : > "$tmp/kept.csv"
  fi
  { echo "$header"; cat "$tmp/kept.csv"; } > "$csv"
  start=$(date +%s)
  for set in $sets; do measure "$set"; done
  echo "measured in $(( $(date +%s) - start )) s" >&2
  {
    echo "machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo | sed 's/  */ /g'), $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB"
    echo "tools: $(zstd --version 2>/dev/null | head -n 1 | sed "s/^\*\*\* //; s/, by .*//"); $(xz --version 2>/dev/null | head -n 1); $(lrzip -V 2>/dev/null | head -n 1); $(zpaq 2>&1 | head -n 1 | cut -d, -f1)"
    echo "ornik-base: base-src/build-release/ornik ($(git -C "$(dirname "$base")/.." log -1 --format=%h 2>/dev/null || echo '?'))"
    [ -z "$only" ] || echo "last run: only${only% } on $sets, $(date -u '+%Y-%m-%d %H:%M UTC'); the other rows kept"
  } > "$tmp/about"
  if [ -n "$only" ] && [ -f "$dest/long.about" ]; then
    grep -v '^last run:' "$dest/long.about" | grep -v '^ornik-base:' > "$tmp/about.old" || true
    { cat "$tmp/about.old"; grep -E '^(ornik-base|last run):' "$tmp/about"; } > "$dest/long.about"
  else
    mv "$tmp/about" "$dest/long.about"
  fi
fi

# The sets in a fixed order; in each ornik, then ornik-base, then the peers
# as measured.
awk -F, 'NR == 1 { print; next }
  { k = 10 * ($1 == "versioned" ? 1 : $1 == "mix" ? 2 : $1 == "releases" ? 3 : 4) + ($3 == "ornik" ? 1 : $3 == "ornik-base" ? 2 : 3)
    print k "\t" $0 }' "$csv" |
  { read -r h; echo "$h"; sort -s -t$'\t' -k1,1n | cut -f2-; } > "$tmp/sorted.csv"
mv "$tmp/sorted.csv" "$csv"

# ---- tables -------------------------------------------------------------------
about() { sed -n "s/^$1: //p" "$dest/long.about"; }
{
  echo "# Long repeats: a versioned tree, a backup-like mix and releases of a binary package"
  echo
  echo "Made by \`bench/long.sh\` on $(about machine); $(about tools)."
  echo "CPU is user+sys seconds (all threads) from /usr/bin/time, the median of the runs"
  echo "given; wall seconds are noisy when the machine is loaded (load_1m in long.csv is the"
  echo "load average when each row started). Every restore was compared with the input."
  echo "ornik-base is the ornik before the long-range stage: $(about ornik-base)."
  l=$(about "last run"); [ -z "$l" ] || { echo; echo "Last run: $l."; }
  for set in versioned mix releases corpus; do
    grep -q "^$set," "$csv" || continue
    echo
    case $set in
      versioned) echo "## versioned: $(grep '^versioned ' bench/long.pin | cut -d' ' -f4- | sed 's/ /, /g')" ;;
      mix) echo "## mix: the first 64 MiB of the tar of $(grep '^mix ' bench/long.pin | cut -d' ' -f4- | sed 's/ /, /g')" ;;
      releases) echo "## releases: $(grep '^releases ' bench/long.pin | cut -d' ' -f4- | sed 's/ /, /g'), each in a directory of its version" ;;
      corpus) echo "## corpus: $corpus_files of bench/corpus.sh, each file on its own, totals" ;;
    esac
    echo
    echo "| program | setting | compressed | % of input | vs ornik-base | compress CPU s | restore CPU s | restore CPU ns/byte | wall s (c / d) | peak MiB (c / d) | runs |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    awk -F, -v set="$set" 'function grouped(n,  s) {
        s = sprintf("%d", n)
        while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", s)
        return s
      }
      $1 == set && $3 == "ornik-base" && $5 == "compress" { basesize = $6 }
      $1 == set && $5 == "compress" { c[n++] = $0 }
      $1 == set && $5 == "decompress" { d[$3 "," $4] = $0 }
      END {
        for (i = 0; i < n; i++) {
          split(c[i], x, ","); split(d[x[3] "," x[4]], y, ",")
          rel = basesize ? sprintf("%.3f", x[6] / basesize) : "-"
          printf "| %s | %s | %s | %.2f | %s | %.1f | %.1f | %.0f | %.0f / %.0f | %d / %d | %d |\n", x[3], x[4],
            grouped(x[6]), 100 * x[6] / x[2], rel, x[7], y[7], 1e9 * y[7] / y[2], x[10], y[10],
            (x[12] + 1023) / 1024, (y[12] + 1023) / 1024, x[11]
        }
      }' "$csv"
  done
  echo
  echo "## Goals of issue 23"
  echo
  awk -F, '
    $3 == "ornik-base" { base[$1 "," $5] = $0 }
    $1 == "versioned" && $3 == "zstd" && $5 == "compress" { zstd = $6 }
    $3 == "ornik" { if (!(($4) in seen)) { seen[$4] = 1; order[n++] = $4 } row[$4 "," $1 "," $5] = $0 }
    function f(r, i,  a) { split(r, a, ","); return a[i] }
    END {
      if (n == 0) { print "No rows of the new ornik yet: `bench/long.sh --programs \"ornik ornik-base\"`."; exit }
      print "| ornik setting | versioned: size / base (<= 0.55) | size / zstd -22 --long=31 (<= 0.75) | restore CPU per byte / base (< 1) | corpus: size / base (<= 1.003) | compress CPU / base (<= 1.05) | restore CPU / base (<= 1.05) |"
      print "|---|---:|---:|---:|---:|---:|---:|"
      for (i = 0; i < n; i++) {
        s = order[i]; out = "| " s
        vc = row[s ",versioned,compress"]; vd = row[s ",versioned,decompress"]
        bc = base["versioned,compress"]; bd = base["versioned,decompress"]
        out = out sprintf(" | %s", vc && bc ? sprintf("%.3f", f(vc, 6) / f(bc, 6)) : "-")
        out = out sprintf(" | %s", vc && zstd ? sprintf("%.3f", f(vc, 6) / zstd) : "-")
        out = out sprintf(" | %s", vd && bd ? sprintf("%.3f", f(vd, 7) / f(bd, 7)) : "-")
        cc = row[s ",corpus,compress"]; cd = row[s ",corpus,decompress"]
        kc = base["corpus,compress"]; kd = base["corpus,decompress"]
        out = out sprintf(" | %s", cc && kc ? sprintf("%.4f", f(cc, 6) / f(kc, 6)) : "-")
        out = out sprintf(" | %s", cc && kc ? sprintf("%.3f", f(cc, 7) / f(kc, 7)) : "-")
        out = out sprintf(" | %s |", cd && kd ? sprintf("%.3f", f(cd, 7) / f(kd, 7)) : "-")
        print out
      }
    }' "$csv"
  if grep -q '^releases,' "$csv"; then
    echo
    echo "## Goals of issue 29 (releases)"
    echo
    awk -F, '$1 != "releases" || $5 != "compress" { next }
      $3 == "lrzip" && $4 == "default" { lrzip = $6 }
      $3 == "zstd" && $4 == "-19 --long=31" { zstd = $6 }
      $3 == "ornik" { size[$4] = $6; order[n++] = $4 }
      END {
        print "| ornik setting | size / lrzip default (<= 0.80) | size / zstd -19 --long=31 (<= 0.75) |"
        print "|---|---:|---:|"
        for (i = 0; i < n; i++) {
          s = order[i]
          printf "| %s | %s | %s |\n", s, lrzip ? sprintf("%.3f", size[s] / lrzip) : "-",
            zstd ? sprintf("%.3f", size[s] / zstd) : "-"
        }
      }' "$csv"
  fi
} > "$dest/long.md"

# ---- plot: size against restore CPU on the versioned set -------------------------------
awk -F, '$1 == "versioned" && $5 == "compress" { size[$3 "," $4] = $6 }
  $1 == "versioned" && $5 == "decompress" {
    label = $3 " " $4; sub(/ default$/, "", label); sub(/--ultra /, "", label)
    sub(/^ornik-base/, "ornik before", label)
    ours = ($3 == "ornik") ? 1 : ($3 == "ornik-base") ? 2 : 0
    printf "%s %.6f \"%s\" %d\n", $7, size[$3 "," $4] / 1e6, label, ours
  }' "$csv" > "$tmp/plot.dat"
if [ -s "$tmp/plot.dat" ]; then
  bytes_mb=$(awk -F, '$1 == "versioned" { printf "%.1f", $2 / 1e6; exit }' "$csv")
  goal=$(awk -F, '$1 == "versioned" && $5 == "compress" && $3 == "ornik-base" { b = $6 }
    $1 == "versioned" && $5 == "compress" && $3 == "zstd" { z = $6 }
    END { g = 0; if (b) g = 0.55 * b; if (z && (!g || 0.75 * z < g)) g = 0.75 * z; if (g) printf "%.6f", g / 1e6 }' "$csv")
  goal_line=""
  [ -z "$goal" ] || goal_line="set arrow from graph 0, first $goal to graph 1, first $goal nohead dt 2 lc rgb '#c00000'
set label sprintf('goal of issue 23: %.2f MB', $goal) at graph 0.02, first $goal offset 0,0.7 textcolor rgb '#c00000' font ',9'"
  gnuplot <<GNUPLOT
set terminal pngcairo size 1000,650 font 'DejaVu Sans,11'
set output '$dest/long.png'
set title "Versioned set: compressed size against restore CPU time (lower left is better)\n{/*0.8 two releases of one header tree, $bytes_mb MB; $(about machine)}"
set logscale x 10
set format x '%g'
set xlabel 'restore CPU time, user+sys seconds (log scale)'
set ylabel 'compressed size, MB (10^6 bytes)'
set grid xtics mxtics ytics lc rgb '#dddddd'
set key off
set yrange [0:*]
set offsets graph 0.08, graph 0.25, graph 0.08, 0
$goal_line
plot '$tmp/plot.dat' using 1:(\$4 == 0 ? \$2 : 1/0) with points pt 6 ps 1.5 lc rgb '#1f77b4', \
     '' using 1:(\$4 == 0 ? \$2 : 1/0):3 with labels offset char 0,1 font ',9' textcolor rgb '#1f77b4', \
     '' using 1:(\$4 == 2 ? \$2 : 1/0) with points pt 9 ps 1.8 lc rgb '#6a00a8', \
     '' using 1:(\$4 == 2 ? \$2 : 1/0):3 with labels offset char 0,1.2 font ',11' textcolor rgb '#6a00a8', \
     '' using 1:(\$4 == 1 ? \$2 : 1/0) with points pt 7 ps 1.8 lc rgb '#c00000', \
     '' using 1:(\$4 == 1 ? \$2 : 1/0):3 with labels offset char 0,-1.2 font ',11' textcolor rgb '#c00000'
GNUPLOT
fi
echo "wrote $csv, $dest/long.md, $dest/long.png" >&2
cat "$dest/long.md"
