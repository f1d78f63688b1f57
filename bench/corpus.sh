#!/usr/bin/env bash
# Builds the benchmark corpus from pinned Debian package versions and checks
# it against the sums kept in bench/corpus.sha256. Five real files of
# different kinds, about 9 MB in all: small enough for our programs (a few
# MB/s) to go through every level in minutes.
#
# Usage: bench/corpus.sh [DIR]   (default bench/data/corpus)
# Needs apt-get (for `apt-get download`), dpkg-deb and sha256sum.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$here/data/corpus}
sums=$here/corpus.sha256
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# name  package=version  how the file is made from the extracted package
#   text        The Jargon File, plain UTF-8 prose with tables
#   source      the stb single-file C libraries, concatenated in name order
#   markup      the freedesktop.org MIME database, XML with many translations
#   executable  an x86-64 program (strace)
#   compressed  a gzip file (strace's upstream changelog)
packages=(
  "jargon-text=4.4.7-4.1"
  "libstb-dev=0.0~git20220908.8b5f1f3+ds-1"
  "shared-mime-info=2.2-1"
  "strace=6.1-0.1"
)

if (cd "$dir" && sha256sum --quiet -c "$sums" >/dev/null 2>&1); then
  echo "corpus in $dir is complete"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  if ! apt-get download "${packages[@]}" >/dev/null 2>apt.err; then
    # A fresh machine may have no package lists yet.
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    apt-get download "${packages[@]}" >/dev/null 2>apt.err || {
      cat apt.err >&2
      echo "corpus.sh: a pinned package version is not in the archive any more;" \
        "the corpus can only be rebuilt from the same versions" >&2
      exit 1
    }
  fi
  mkdir root
  for deb in ./*.deb; do dpkg-deb -x "$deb" root; done
)
root=$work/root
gzip -dc "$root/usr/share/doc/jargon-text/jargon.txt.gz" > "$dir/jargon.txt"
(export LC_ALL=C; cat "$root"/usr/include/stb/*.h) > "$dir/stb.h"
cp "$root/usr/share/mime/packages/freedesktop.org.xml" "$dir/mime.xml"
cp "$root/usr/bin/strace" "$dir/strace"
cp "$root/usr/share/doc/strace/changelog.gz" "$dir/changelog.gz"
chmod 644 "$dir"/*

if ! (cd "$dir" && sha256sum --quiet -c "$sums"); then
  echo "corpus.sh: the files in $dir do not match $sums" >&2
  exit 1
fi
echo "corpus in $dir: $(cd "$dir" && du -cb $(awk '{print $2}' "$sums") | tail -n 1 | cut -f1) bytes"
