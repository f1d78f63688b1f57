#!/usr/bin/env bash
# What an installer and a packager meet: the static and the shared library in
# one prefix, each chosen by its component or its pkg-config file; the
# programs on PREFIX/bin, found by their rpath; the static library inside a
# shared object; a configure without GoogleTest; one version in every face;
# the manual pages, the shell's completion, file(1)'s magic and the MIME type.
# Usage: check-install.sh STATIC_BUILD_DIR SHARED_BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
static=$1 shared=$2
work=$PWD/build-install-check
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$static" --prefix "$prefix" >/dev/null
cmake --install "$shared" --prefix "$prefix" >/dev/null

# The shared object's name as programs record it (NEWS: it counts the C++ ABI).
soname=$(readelf -d "$(find "$prefix" -name 'libornik.so.*' -type f -print -quit)" \
  | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname =~ ^libornik\.so\.[0-9]+$ ]] || { echo "no soname: '$soname'"; exit 1; }

echo "== one prefix: static and shared side by side"
for kind in static shared; do
  cmake -S examples -B "$work/example-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
    -DBUILD_SHARED_LIBS=$([ $kind = shared ] && echo ON || echo OFF) >/dev/null
  cmake --build "$work/example-$kind" >/dev/null
  "$work/example-$kind/frame_roundtrip" >/dev/null
  # grep reads all: under pipefail, ldd cut off by an early grep -q would fail the test.
  if ldd "$work/example-$kind/frame_roundtrip" | grep libornik >/dev/null; then linked=shared; else linked=static; fi
  [ "$linked" = "$kind" ] || { echo "asked for $kind, linked $linked"; exit 1; }
done

# pkg-config cannot take -lornik back under --static, so the archive has a
# file of its own, ornik-static.pc; ornik.pc links the shared object. A
# program linked statically must start with no libornik.so to be found.
echo "== one prefix: pkg-config, ornik the shared library, ornik-static the archive"
libdir=$(dirname "$(dirname "$(find "$prefix" -name ornik.pc -print -quit)")")
cases=(
  "shared|ornik"
  "static|ornik-static"
  "static|--static ornik-static"
)
for case in "${cases[@]}"; do
  kind=${case%%|*} args=${case#*|}
  # shellcheck disable=SC2086
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs $args)
  out=$work/pc-$kind-${args// /}
  mkdir -p "$out"
  # shellcheck disable=SC2086
  g++ -std=c++20 -Wall -Wextra -Werror examples/frame_roundtrip.cpp $flags -o "$out/frame_roundtrip"
  # shellcheck disable=SC2086
  gcc -std=c11 -Wall -Wextra -pedantic -Werror examples/capi_roundtrip.c $flags -o "$out/capi_roundtrip"
  for program in "$out/frame_roundtrip" "$out/capi_roundtrip"; do
    if [ "$kind" = static ]; then
      if ldd "$program" | grep libornik; then echo "pkg-config $args: linked the shared library"; exit 1; fi
      env -u LD_LIBRARY_PATH "$program" >/dev/null
    else
      LD_LIBRARY_PATH=$libdir ldd "$program" | grep "$soname => $libdir/" >/dev/null \
        || { echo "pkg-config $args: not linked to the shared library"; exit 1; }
      LD_LIBRARY_PATH=$libdir "$program" >/dev/null
    fi
  done
done

# Installed last, the shared build's programs are the ones on PREFIX/bin;
# they find the library through their rpath, with no LD_LIBRARY_PATH.
echo "== one prefix: the programs on PREFIX/bin, linked to the shared library"
for program in ornik ornik4 ornik4b; do
  env -u LD_LIBRARY_PATH ldd "$prefix/bin/$program" | grep "$soname => $prefix/" >/dev/null \
    || { echo "$program: not linked to the installed shared library"; exit 1; }
done
printf 'installed\n' >"$work/sample"
(
  unset LD_LIBRARY_PATH
  PATH=$prefix/bin:$PATH
  ornik -q -k "$work/sample"
  ornik -d -c "$work/sample.ornik" | cmp - "$work/sample"
  # The names xz and zstd users reach for: links that act as -dc and -d.
  ornikcat "$work/sample.ornik" | cmp - "$work/sample"
  mv "$work/sample" "$work/sample.orig"
  unornik -q "$work/sample.ornik"
  cmp "$work/sample" "$work/sample.orig"
  ornik4b 0 "$work/sample" "$work/sample.ok4b" >/dev/null
  ornik4b d "$work/sample.ok4b" "$work/sample.back" >/dev/null
  cmp "$work/sample" "$work/sample.back"
)

# The version is written once (ornik/version.h); every face must tell the same.
echo "== one version everywhere"
version=$(sed -n 's/^#define ORNIK_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  "$prefix/include/ornik/version.h" | paste -sd.)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no version in version.h: '$version'"; exit 1; }
cat >"$work/version.c" <<'EOF_C'
#include <ornik/ornik.h>
#include <stdio.h>
int main(void) {
  printf("%s %s %d %d\n", ORNIK_VERSION_STRING, ornik_version(), ORNIK_VERSION_NUMBER,
         ornik_version_number());
  return 0;
}
EOF_C
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Werror "$work/version.c" $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs ornik) \
  -o "$work/version"
IFS=. read -r major minor patch <<<"$version"
number=$((major * 10000 + minor * 100 + patch))
faces=(
  "C header and library|$(LD_LIBRARY_PATH=$libdir "$work/version")|$version $version $number $number"
  "ornik --version|$(env -u LD_LIBRARY_PATH "$prefix/bin/ornik" --version | head -n 1)|ornik $version"
  "ornik.pc|$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion ornik)|$version"
  "ornik-static.pc|$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion ornik-static)|$version"
  "CMake package|$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$libdir/cmake/ornik/ornikConfigVersion.cmake")|$version"
)
if /usr/bin/python3 -c 'import pybind11, setuptools' 2>/dev/null; then
  faces+=("Python package|$(cd python && /usr/bin/python3 setup.py --version 2>/dev/null | tail -n 1)|$version")
fi
for face in "${faces[@]}"; do
  IFS='|' read -r name got want <<<"$face"
  [ "$got" = "$want" ] || { echo "$name says '$got', not '$want'"; exit 1; }
done

echo "== the static library inside a shared object"
cmake -S tests/package -B "$work/plugin" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/plugin" >/dev/null
"$work/plugin/host"

echo "== without GoogleTest: the tests are off, the rest configures"
out=$(cmake -S . -B "$work/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
grep -q "GoogleTest not found: the tests are off" <<<"$out"
if cmake --build "$work/no-gtest" --target help | grep -q ornik_tests; then
  echo "tests configured without GoogleTest"; exit 1
fi

echo "== manual pages"
for page in ornik ornik4 ornik4b unornik ornikcat; do
  MANPATH=$prefix/share/man man -w "$page" >/dev/null
  MANPATH=$prefix/share/man MANWIDTH=80 man "$page" 2>/dev/null | grep -i "^NAME" >/dev/null
done
# bash-completion finds a command's completion by its name in the
# completions directories of XDG_DATA_DIRS: ornik completes names to
# compress, the links compressed ones.
echo "== bash completion, the links too"
if [ -f /usr/share/bash-completion/bash_completion ]; then
  mkdir -p "$work/complete"
  touch "$work/complete/a.txt" "$work/complete/b.txt.ornik"
  for case in "ornik|a.txt" "unornik|b.txt.ornik" "ornikcat|b.txt.ornik"; do
    command=${case%%|*} want=${case#*|}
    # shellcheck disable=SC2016,SC2031
    got=$(cd "$work/complete" && PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share bash -c '
      source /usr/share/bash-completion/bash_completion
      __load_completion "$1" || { echo "no completion"; exit; }
      COMP_WORDS=("$1" ""); COMP_CWORD=1; COMP_LINE="$1 "; COMP_POINT=${#COMP_LINE}
      function=$(complete -p "$1" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
      "$function" "$1" "" "$1"
      echo "${COMPREPLY[*]}"' bash "$command")
    [ "$got" = "$want" ] || { echo "$command completes '$got', not '$want'"; exit 1; }
  done
else
  echo "(bash-completion is not installed: skipped)"
fi

# What `file` says of each kind of file, through the installed magic; and the
# MIME type, in file's answer and in a MIME database built from the package.
echo "== file(1) and the MIME type"
magic=$prefix/share/file/ornik
if command -v file >/dev/null; then
  mkdir -p "$work/magic"
  cd "$work/magic"
  printf 'hello hello hello!\n' >text
  "$prefix/bin/ornik" -q -c text >long.ornik
  "$prefix/bin/ornik" -q -c --no-long --no-stages -1 -B 2M --codec=ornik4b text >plain.ornik
  "$prefix/bin/ornik4" 3 text text.ok4 >/dev/null
  # The command may fit the option (and the window) to a small content: the
  # headers below give every field exactly.
  printf '\367ORN\1\1\0\2\7\24\0\0\0\0\20\0' >header.ornik
  printf '\367ORN\1\100\0\1\0\0\0\0\1\0\20\0' >later.ornik
  printf '\367ORS\201\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >skip.ornik
  # Patterns, as [[ == ]] takes them.
  cases=(
    "long.ornik|ornik compressed data, codec ornik4, option [0-9], long-range references (window 2^[23][0-9]), bent references, coded sections, x86 stage, deflate stage, blocks of 64 MiB"
    "plain.ornik|ornik compressed data, codec ornik4b, option [0-9], blocks of 2 MiB"
    "header.ornik|ornik compressed data, codec ornik4b, option 7, long-range references (window 2^20), blocks of 1 MiB"
    "later.ornik|ornik compressed data, codec ornik4, option 0, frame features 0x40 (needs a newer ornik), blocks of 1048577 bytes"
    "skip.ornik|ornik compressed data, skippable frame, type 0x81"
    "text.ok4|ornik4 or ornik4b plain stream, option 3, 19 bytes"
  )
  for case in "${cases[@]}"; do
    name=${case%%|*} want=${case#*|}
    got=$(file -b -m "$magic" "$name")
    # shellcheck disable=SC2053
    [[ $got == $want ]] || { echo "file $name: '$got', not '$want'"; exit 1; }
  done
  [ "$(file -b --mime-type -m "$magic" long.ornik)" = application/x-ornik ] \
    || { echo "file --mime-type long.ornik: not application/x-ornik"; exit 1; }
  cd - >/dev/null
else
  echo "(file is not installed: skipped)"
fi
xml=$prefix/share/mime/packages/ornik.xml
if command -v update-mime-database >/dev/null; then
  mkdir -p "$work/mime/packages"
  cp "$xml" "$work/mime/packages/"
  update-mime-database "$work/mime" >/dev/null 2>&1
  grep -qx 'application/x-ornik:\*\.ornik' "$work/mime/globs" \
    || { echo "ornik.xml: no *.ornik glob in the MIME database"; exit 1; }
else
  grep -q '<mime-type type="application/x-ornik">' "$xml"
fi
rm -rf "$work"
