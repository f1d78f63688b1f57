#!/usr/bin/env bash
# Kinds of data: ornik against the strongest compressors Debian has, on one
# set of 8 MiB per kind of data (records, executables, a static library, raw
# images, PCM audio, English prose, C and Go source, Japanese text, XML and
# already-compressed members): bytes, compress and restore CPU seconds per MB,
# peak memory, and every restore compared with its input. Writes
# DIR/kinds.tsv (raw, one row per kind and setting) and DIR/kinds.md.
#
# Usage: bench/kinds.sh [BUILD] [--install] [--kinds LIST] [--programs LIST]
#                       [--out DIR] [--sets-only] [--table-only]
#   BUILD            build directory holding ornik4 and ornik (default
#                    $ORNIK_BUILD, else build-release); it is not built here
#   --install        install the missing peers and tools with apt-get;
#                    without it a missing peer is left out with a note
#   --kinds LIST     measure only these kinds (names as in bench/kinds.pin)
#   --programs LIST  measure only these settings, in this order: ornik4-5
#                    ornik4-9 ornik-nolong ornik-nostages xz-9 xz-x86 ppmd
#                    bzip3 zpaq-m4 zpaq-m5; the rows of the others stay in
#                    kinds.tsv
#   --out DIR        where the results go (default docs/bench)
#   --sets-only      make and check the sets, measure nothing
#   --table-only     measure nothing: remake kinds.md from kinds.tsv
# The sets are made once into bench/data/kinds from the packages pinned in
# bench/kinds.pin (apt-get download NAME=VERSION, dpkg-deb -x) and checked
# against their sha256 on every run; a pinned version gone from the archive
# is an error, since only the same bytes make the figures comparable.
#
# Settings, in the order they run (zpaq -m5, the slowest, last):
#   ornik4-5, ornik4-9  the plain program at options 5 and 9
#   ornik-nolong        ornik -5 --no-long -T1 (frames, one worker)
#   ornik-nostages      the same without stages, on the code kinds: what the
#                       x86 stage gains, or costs a static library
#   xz-9, xz-x86        xz -9; xz --x86 --lzma2=preset=9 on the code kinds
#   ppmd                7-Zip's PPMd (7zz a -m0=PPMd -mx=9)
#   bzip3               bzip3 at its defaults
#   zpaq-m4, zpaq-m5    zpaq a -m4 / -m5 (its default threads)
# CPU is user+sys from /usr/bin/time (all threads), per MB of input (10^6
# bytes); peak memory is the maximum resident set. Several runs may share
# kinds.tsv (rows are appended under a lock), e.g. zpaq-m5 in the background.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export LC_ALL=C

build=${ORNIK_BUILD:-build-release}
install=0
kinds_only=""
only=""
dest=docs/bench
sets_only=0
table_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --install) install=1 ;;
    --kinds) kinds_only=" $2 "; shift ;;
    --programs) only=" $2 "; shift ;;
    --out) dest=$2; shift ;;
    --sets-only) sets_only=1 ;;
    --table-only) table_only=1 ;;
    -*) sed -n '2,39p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
pin=bench/kinds.pin
data=bench/data/kinds
tsv=$dest/kinds.tsv
lock=$data/kinds.lock  # guards kinds.tsv between runs
mkdir -p "$dest" "$data"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kinds.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

all_kinds=$(grep -v '^#' "$pin" | cut -d' ' -f1 | tr '\n' ' ')
kinds=""
for k in $all_kinds; do
  [ -z "$kinds_only" ] || [[ "$kinds_only" == *" $k "* ]] || continue
  kinds+="$k "
done

# ---- tools ------------------------------------------------------------------
# command:package; the first three make the sets, the rest are peers.
tools="time:time pngtopnm:netpbm gzip:gzip xz:xz-utils 7zz:7zip bzip3:bzip3 zpaq:zpaq"
missing() {
  local pair cmd
  for pair in $tools; do
    cmd=${pair%%:*}
    if [ "$cmd" = time ]; then [ -x /usr/bin/time ] || echo "${pair#*:}"
    else command -v "$cmd" >/dev/null || echo "${pair#*:}"; fi
  done
}
if [ "$table_only" = 0 ] && [ "$install" = 1 ]; then
  need=$(missing | tr '\n' ' ')
  if [ -n "${need// /}" ]; then
    echo "installing: $need" >&2
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    # shellcheck disable=SC2086  # one word per package
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
  fi
fi

# ---- sets -------------------------------------------------------------------
# Writes the files of the unpacked packages that KIND takes, one a line, in
# byte order of the path.
selected() {  # root regex
  (cd "$1" && find . -type f | grep -E -- "$2" | sort) || true
}

is_elf() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }

# A WAV file whose first chunk is "fmt " of integer PCM with 16-bit samples.
is_wav16() {
  [ "$(head -c 4 "$1")" = RIFF ] && [ "$(dd if="$1" bs=1 skip=8 count=8 2>/dev/null)" = "WAVEfmt " ] &&
    [ "$(od -An -tu2 -j 20 -N 2 "$1" | tr -d ' ')" = 1 ] &&
    [ "$(od -An -tu2 -j 34 -N 2 "$1" | tr -d ' ')" = 16 ]
}

to_ppm() {
  case $1 in
    *.png) pngtopnm "$1" 2>/dev/null | ppmtoppm 2>/dev/null ;;
    *.jpg) jpegtopnm "$1" 2>/dev/null | ppmtoppm 2>/dev/null ;;
    *) echo "kinds.sh: no decoder for $1" >&2; return 1 ;;
  esac
}

stream() {  # how root list: the set before the cut, on standard output
  local how=$1 dir=$2 list=$3 f
  if [ "$how" = tar ]; then
    (cd "$dir" && tar --owner=0 --group=0 --numeric-owner --mtime=@0 --format=gnu \
      --no-recursion -cf - -T "$list")
    return
  fi
  while read -r f; do
    f=$dir/$f
    case $how in
      cat) cat "$f" ;;
      elf) if is_elf "$f"; then cat "$f"; fi ;;
      wav16) if is_wav16 "$f"; then cat "$f"; fi ;;
      gunzip) gzip -dc "$f" ;;
      ppm) to_ppm "$f" ;;
      *) echo "kinds.sh: unknown way '$how' in $pin" >&2; return 1 ;;
    esac
  done < "$list"
}

# Makes $data/KIND from its pinned packages once; checks it every time.
make_set() {
  local kind=$1 line sum bytes how regex pkgs file=$data/$1
  line=$(grep "^$kind " "$pin")
  read -r _ sum bytes how regex pkgs <<< "$line"
  if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != "$bytes" ]; then
    local work=$tmp/make-$kind
    mkdir -p "$work/debs" "$work/root"
    echo "making the $kind set from $pkgs" >&2
    # shellcheck disable=SC2086  # one word per package
    if ! (cd "$work/debs" && apt-get download $pkgs >/dev/null 2>../apt.err); then
      cat "$work/apt.err" >&2
      echo "kinds.sh: a pinned package of '$kind' is not in the archive (any more?);" \
        "the set can only be made from the same versions: $pkgs" >&2
      exit 1
    fi
    for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
    selected "$work/root" "$regex" > "$work/list"
    { stream "$how" "$work/root" "$work/list" || true; } | head -c "$bytes" > "$file.part" || true
    if [ "$(stat -c %s "$file.part")" != "$bytes" ]; then
      echo "kinds.sh: the files of '$kind' give only $(stat -c %s "$file.part") of $bytes bytes" >&2
      exit 1
    fi
    mv "$file.part" "$file"
    rm -rf "$work"
  fi
  if [ "$(sha256sum < "$file" | cut -d' ' -f1)" != "$sum" ]; then
    echo "kinds.sh: $file is not the set of $pin (sha256 $(sha256sum < "$file" | cut -d' ' -f1));" \
      "remove it to make it anew" >&2
    exit 1
  fi
}

# ---- what runs ----------------------------------------------------------------
# One line per setting: id|program|setting|kinds (or "all")|extension|compress|
# restore; the commands read $in and write $out (compress) or read $out and
# write $back (restore).
o4=$root/$build/ornik4
ofr=$root/$build/ornik
progs=(
  "ornik4-5|ornik4|-5|all|o4|$o4 5 \"\$in\" \"\$out\" >/dev/null|$o4 d \"\$out\" \"\$back\" >/dev/null"
  "ornik4-9|ornik4|-9|all|o4|$o4 9 \"\$in\" \"\$out\" >/dev/null|$o4 d \"\$out\" \"\$back\" >/dev/null"
  "ornik-nolong|ornik|-5 --no-long -T1|all|ornik|$ofr -q -c -5 --no-long -T1 \"\$in\" > \"\$out\"|$ofr -q -dc -T1 \"\$out\" > \"\$back\""
  "ornik-nostages|ornik|-5 --no-long --no-stages -T1|executables staticlib|ornik|$ofr -q -c -5 --no-long --no-stages -T1 \"\$in\" > \"\$out\"|$ofr -q -dc -T1 \"\$out\" > \"\$back\""
  "xz-9|xz|-9|all|xz|xz -9 -c \"\$in\" > \"\$out\"|xz -dc \"\$out\" > \"\$back\""
  "xz-x86|xz|--x86 --lzma2=preset=9|executables staticlib|xz|xz --x86 --lzma2=preset=9 -c \"\$in\" > \"\$out\"|xz -dc \"\$out\" > \"\$back\""
  "ppmd|7zz|-m0=PPMd -mx=9|all|7z|rm -f \"\$out\" && 7zz a -bd -bso0 -bsp0 -m0=PPMd -mx=9 \"\$out\" \"\$in\"|7zz e -bd -so \"\$out\" > \"\$back\""
  "bzip3|bzip3|default|all|bz3|bzip3 -e -c \"\$in\" > \"\$out\"|bzip3 -d -c \"\$out\" > \"\$back\""
  # zpaq appends to an existing archive, and restores a file by its stored name.
  "zpaq-m4|zpaq|-m4|all|zpaq|rm -f \"\$out\" && zpaq a \"\$out\" \"\$in\" -m4 >/dev/null 2>&1|rm -f \"\$back\" && zpaq x \"\$out\" \"\$in\" -to \"\$back\" >/dev/null 2>&1"
  "zpaq-m5|zpaq|-m5|all|zpaq|rm -f \"\$out\" && zpaq a \"\$out\" \"\$in\" -m5 >/dev/null 2>&1|rm -f \"\$back\" && zpaq x \"\$out\" \"\$in\" -to \"\$back\" >/dev/null 2>&1"
)
ids=$(for p in "${progs[@]}"; do echo "${p%%|*}"; done | tr '\n' ' ')
for w in $only; do
  [[ " $ids " == *" $w "* ]] || { echo "kinds.sh: no setting '$w' (one of: $ids)" >&2; exit 2; }
done

header="kind	bytes	id	program	setting	compressed_bytes	compress_cpu_s	compress_peak_KiB	restore_cpu_s	restore_peak_KiB	restored	load_1m	date"

# Runs "$1" under /usr/bin/time; prints "cpu_s peak_KiB".
timed() {
  if ! env in="$in" out="$out" back="$back" /usr/bin/time -f "%U %S %M" -o "$tmp/t" sh -c "$1"; then
    echo "kinds.sh: failed: $1" >&2
    return 1
  fi
  tail -n 1 "$tmp/t" | awk '{ printf "%.2f %d\n", $1 + $2, $3 }'
}

measure() {  # index kind
  local id program setting for ext ccmd dcmd
  IFS='|' read -r id program setting for ext ccmd dcmd <<< "${progs[$1]}"
  local kind=$2 in out back c d ok load
  in=$root/$data/$kind out=$tmp/packed.$ext back=$tmp/restored
  rm -f "$out" "$back"
  load=$(cut -d' ' -f1 /proc/loadavg)
  c=$(timed "$ccmd") || return 0
  d=$(timed "$dcmd") || return 0
  ok=yes; cmp -s "$in" "$back" || ok=NO
  [ "$ok" = yes ] || echo "kinds.sh: $id did not restore $kind" >&2
  local row
  row=$(printf '%s\t%d\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s' "$kind" "$(stat -c %s "$in")" \
    "$id" "$program" "$setting" "$(stat -c %s "$out")" "${c% *}" "${c#* }" "${d% *}" "${d#* }" \
    "$ok" "$load" "$(date -u +%Y-%m-%d)")
  printf '%-12s %-13s %9d -> %9d  cpu %7.2f / %7.2f s  %s\n' "$kind" "$id" "$(stat -c %s "$in")" \
    "$(stat -c %s "$out")" "${c% *}" "${d% *}" "$ok" >&2
  flock "$lock" sh -c 'printf "%s\n" "$1" >> "$2"' - "$row" "$tsv"
  rm -f "$out" "$back"
}

if [ "$table_only" = 0 ]; then
  for kind in $kinds; do make_set "$kind"; done
  if [ "$sets_only" = 0 ]; then
    # The settings in the order --programs gives them, else in table order.
    order=()
    for w in ${only:-$ids}; do
      for i in "${!progs[@]}"; do [ "${progs[$i]%%|*}" != "$w" ] || order+=("$i"); done
    done
    chosen=()
    for i in "${order[@]}"; do
      IFS='|' read -r id program _ <<< "${progs[$i]}"
      case $program in
        ornik4 | ornik)
          if [ ! -x "$root/$build/$program" ]; then
            echo "kinds.sh: no $build/$program (build it, or give the build directory): $id left out" >&2
            continue
          fi ;;
        *)
          if ! command -v "$program" >/dev/null; then
            echo "kinds.sh: $program is not installed (--install installs it): $id left out" >&2
            continue
          fi ;;
      esac
      chosen+=("$i")
    done
    # Drop the rows about to be measured anew; keep the others.
    chosen_ids=" "
    for i in "${chosen[@]}"; do chosen_ids+="${progs[$i]%%|*} "; done
    exec 9> "$lock"
    flock 9
    awk -F'\t' -v ids="$chosen_ids" -v kinds=" $kinds " -v header="$header" \
      'BEGIN { print header } FNR > 1 && !(index(ids, " " $3 " ") && index(kinds, " " $1 " "))' \
      "$([ -f "$tsv" ] && echo "$tsv" || echo /dev/null)" > "$tmp/kept"
    cp "$tmp/kept" "$tsv"
    exec 9>&-
    for i in "${chosen[@]}"; do
      IFS='|' read -r id program setting for _ <<< "${progs[$i]}"
      for kind in $kinds; do
        [ "$for" = all ] || [[ " $for " == *" $kind "* ]] || continue
        measure "$i" "$kind"
      done
    done
  fi
fi
[ "$sets_only" = 0 ] || exit 0
[ -f "$tsv" ] || { echo "kinds.sh: no $tsv yet" >&2; exit 1; }

# ---- tables -------------------------------------------------------------------
machine="$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo | sed 's/  */ /g'), $(nproc) cores"
peers="$(xz --version 2>/dev/null | head -n 1); $(7zz 2>/dev/null | grep -m 1 -o '7-Zip[^:]*[0-9][^ ]*' || true); bzip3 $(bzip3 -V 2>&1 | grep -o '[0-9][0-9]*\.[0-9.]*' | head -n 1 || true); $(zpaq 2>&1 | head -n 1 | cut -d' ' -f1-2 || true)"
{
  echo "# Kinds of data: ornik against the strongest compressors in Debian"
  echo
  echo "Made by \`bench/kinds.sh\` on $machine, $peers. One set of 8 MiB per kind of data, made"
  echo "from the Debian packages pinned in \`bench/kinds.pin\` (checked by sha256). CPU is user+sys"
  echo "seconds from /usr/bin/time (all threads) per MB (10^6 bytes) of input, one run: other work"
  echo "on the machine makes it noisy by some per cent. The raw figures are in kinds.tsv."
  awk -F'\t' 'NR > 1 { if (n++ == 0 || $12 < lo) lo = $12; if ($12 > hi) hi = $12; if (!first || $13 < first) first = $13 }
    END { if (n) printf "Measured from %s with the load average (1 min) at %.1f to %.1f as the rows started:\nCPU time on a loaded machine runs higher than on an idle one.\n", first, lo, hi }' "$tsv"
  echo
  echo "| kind | what | bytes |"
  echo "|---|---|--:|"
  grep -v '^#' "$pin" | while read -r kind _ bytes how _ pkgs; do
    case $kind in
      records) what="a SQLite database and a grid file of 16-byte records" ;;
      executables) what="linked x86-64 programs and shared libraries" ;;
      staticlib) what="a static library (.a of object files)" ;;
      images) what="raw RGB images (PPM, decoded from PNG and JPEG)" ;;
      audio) what="16-bit PCM audio (WAV)" ;;
      prose) what="English prose" ;;
      source) what="C and Go source" ;;
      japanese) what="Japanese UTF-8 text (manual pages)" ;;
      xml) what="XML" ;;
      compressed) what="already-compressed members (a tar of PNG and gzip files)" ;;
      *) what=$kind ;;
    esac
    echo "| $kind | $what, from $(echo "$pkgs" | sed 's/=[^ ]*//g; s/ /, /g') ($how) | $bytes |"
  done
  awk -F'\t' -v kinds="$all_kinds" -v ids="$ids" '
    NR == 1 { next }
    { k = $1 SUBSEP $3; size[k] = $6; c[k] = $7; cm[k] = $8; d[k] = $9; dm[k] = $10
      ok[k] = $11; mb[$1] = $2 / 1e6; label[$3] = $4 " " $5; if ($5 == "default") label[$3] = $4 }
    function ratio(a, b) { return (a in size) && (b in size) ? sprintf("%.3f", size[a] / size[b]) : "not measured" }
    # xz --x86 runs on the code kinds only.
    function none(x, j) { return id[j] == "xz-x86" && x != "executables" && x != "staticlib" ? "" : "not measured" }
    function head(title, n,  j) {
      printf "\n%s\n\n| kind |", title
      for (j = 1; j <= n; j++) printf " %s |", label[id[j]]
      printf "\n|---|"
      for (j = 1; j <= n; j++) printf "--:|"
      printf "\n"
    }
    END {
      nk = split(kinds, kind, " "); ni = split(ids, all, " "); n = 0
      for (j = 1; j <= ni; j++) if (all[j] in label) id[++n] = all[j]
      print "\n## Size against zpaq -m5 and xz -9\n"
      print "| kind | ornik4 -5 / zpaq -m5 | ornik4 -5 / xz -9 | ornik4 -9 / zpaq -m5 | ornik -5 --no-long -T1 / zpaq -m5 | ornik4 -5 CPU s/MB (c / d) | zpaq -m5 CPU s/MB (c / d) |"
      print "|---|--:|--:|--:|--:|--:|--:|"
      for (i = 1; i <= nk; i++) {
        x = kind[i]; o = x SUBSEP "ornik4-5"; z = x SUBSEP "zpaq-m5"
        printf "| %s | %s | %s | %s | %s | %s | %s |\n", x, ratio(o, z), ratio(o, x SUBSEP "xz-9"),
          ratio(x SUBSEP "ornik4-9", z), ratio(x SUBSEP "ornik-nolong", z),
          (o in c) ? sprintf("%.2f / %.2f", c[o] / mb[x], d[o] / mb[x]) : "not measured",
          (z in c) ? sprintf("%.2f / %.2f", c[z] / mb[x], d[z] / mb[x]) : "not measured"
      }
      head("## Compressed bytes (ratio to zpaq -m5)", n)
      for (i = 1; i <= nk; i++) {
        x = kind[i]; printf "| %s |", x
        for (j = 1; j <= n; j++) {
          k = x SUBSEP id[j]
          if (!(k in size)) { printf " %s |", none(x, j); continue }
          r = ratio(k, x SUBSEP "zpaq-m5")
          printf " %d%s%s |", size[k], r == "not measured" ? "" : " (" r ")", ok[k] == "yes" ? "" : " RESTORE FAILED"
        }
        printf "\n"
      }
      head("## CPU seconds per MB, compress / restore", n)
      for (i = 1; i <= nk; i++) {
        x = kind[i]; printf "| %s |", x
        for (j = 1; j <= n; j++) {
          k = x SUBSEP id[j]
          printf " %s |", (k in c) ? sprintf("%.2f / %.2f", c[k] / mb[x], d[k] / mb[x]) : none(x, j)
        }
        printf "\n"
      }
      head("## Peak memory MiB, compress / restore", n)
      for (i = 1; i <= nk; i++) {
        x = kind[i]; printf "| %s |", x
        for (j = 1; j <= n; j++) {
          k = x SUBSEP id[j]
          printf " %s |", (k in c) ? sprintf("%.0f / %.0f", cm[k] / 1024, dm[k] / 1024) : none(x, j)
        }
        printf "\n"
      }
      bad = 0; meas = 0
      for (k in ok) { meas++; if (ok[k] != "yes") bad++ }
      printf "\n%d runs; every restore compared with its input: %s.\n", meas, bad ? bad " did NOT restore" : "all equal"
    }' "$tsv"
} > "$dest/kinds.md"
echo "wrote $tsv and $dest/kinds.md" >&2
