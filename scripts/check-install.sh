#!/usr/bin/env bash
# What an installer and a packager meet: the static and the shared library in
# one prefix, each chosen by its component; the static library inside a
# shared object; a configure without GoogleTest; the manual pages.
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

echo "== one prefix: static and shared side by side"
for kind in static shared; do
  cmake -S examples -B "$work/example-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
    -DBUILD_SHARED_LIBS=$([ $kind = shared ] && echo ON || echo OFF) >/dev/null
  cmake --build "$work/example-$kind" >/dev/null
  "$work/example-$kind/frame_roundtrip" >/dev/null
  if ldd "$work/example-$kind/frame_roundtrip" | grep -q libornik; then linked=shared; else linked=static; fi
  [ "$linked" = "$kind" ] || { echo "asked for $kind, linked $linked"; exit 1; }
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
for page in ornik ornik4 ornik4b; do
  MANPATH=$prefix/share/man man -w "$page" >/dev/null
  MANPATH=$prefix/share/man MANWIDTH=80 man "$page" 2>/dev/null | grep -qi "^NAME"
done
rm -rf "$work"
