#!/usr/bin/env bash
# Installs the library from a build directory and builds examples/ against
# the installed tree twice: through find_package(ornik) and through
# pkg-config. Usage: check-package.sh BUILD_DIR static|shared
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 kind=$2
prefix=$PWD/$build/prefix
rm -rf "$prefix" "$build/example-cmake" "$build/example-pkg-config" "$build/example-cxx17"
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "== example ($kind) through find_package"
cmake -S examples -B "$build/example-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$build/example-cmake" >/dev/null
"$build/example-cmake/roundtrip"
"$build/example-cmake/frame_roundtrip"

# An older compiler mode is stopped by the headers with a plain message, the
# first one it prints; a CMake project that asks for C++17 gets C++20 from
# ornik::ornik and builds.
echo "== C++17 ($kind)"
cxx17=$(g++ -std=c++17 -fsyntax-only -I"$prefix/include" examples/frame_roundtrip.cpp 2>&1 || true)
grep -m 1 'error' <<<"$cxx17" | grep -q "ornik's C++ headers need C++20 (-std=c++20)" \
  || { echo "-std=c++17: not the plain message first:"; head -n 5 <<<"$cxx17"; exit 1; }
cmake -S examples -B "$build/example-cxx17" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_STANDARD=17 \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$build/example-cxx17" --target frame_roundtrip >/dev/null

echo "== example ($kind) through pkg-config"
libdir=$(dirname "$(find "$prefix" -name ornik.pc -print -quit)")
export PKG_CONFIG_PATH=$libdir
if [ "$kind" = static ]; then
  flags=$(pkg-config --static --cflags --libs ornik)
else
  libpath=$(pkg-config --variable=libdir ornik)
  flags="$(pkg-config --cflags --libs ornik) -Wl,-rpath,$libpath"
fi
mkdir -p "$build/example-pkg-config"
for example in roundtrip frame_roundtrip; do
  # shellcheck disable=SC2086
  g++ -std=c++20 -Wall -Wextra -Werror examples/$example.cpp $flags -o "$build/example-pkg-config/$example"
  "$build/example-pkg-config/$example"
done

# The library shows its API and nothing else.
if [ "$kind" = shared ]; then
  lib=$(find "$prefix" -name 'libornik.so.*' -type f -print -quit)
  hidden=$(nm -DC --defined-only "$lib" | grep -E ' [TW] ' | grep -vE 'ornik::(compress|decompress|readHeader|modelBytes|version|versionNumber|errorMessage|errorName|errorCount|Error|codecs|findCodec|usableMemory|restoreLimit|Compressor|Decompressor|compressFrame|decompressFrames|listFrames|planFrameThreads|frameCompressBound|skippableFrame|FrameCompressor|FrameDecompressor)' \
             | grep -E 'ornik::' || true)
  if [ -n "$hidden" ]; then
    echo "internal symbols exported:"; echo "$hidden"; exit 1
  fi
fi

# The C interface: C programs against the installed tree, through the CMake
# package (the example) and through pkg-config, whose --static flags bring
# the C++ runtime. Only ornik_* C symbols leave the shared library.
echo "== C interface ($kind)"
# A C user gets C headers only.
# shellcheck disable=SC2046
cxx_headers=$(echo '#include <ornik/ornik.h>' | gcc -std=c11 -MM $(pkg-config --cflags ornik) -x c - \
  | grep -o '[^ ]*\.hpp' || true)
[ -z "$cxx_headers" ] || { echo "ornik.h includes C++ headers: $cxx_headers"; exit 1; }
"$build/example-cmake/capi_roundtrip"
for program in tests/capi_test examples/capi_roundtrip; do
  # shellcheck disable=SC2086
  gcc -std=c11 -Wall -Wextra -pedantic -Werror $program.c $flags \
    -o "$build/example-pkg-config/${program##*/}"
done
"$build/example-pkg-config/capi_roundtrip"
"$build/example-pkg-config/capi_test" tests/vectors
if [ "$kind" = shared ]; then
  stray=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRVi]$/ && $3 !~ /^_Z/ && $3 !~ /^ornik_/ {print $3}')
  if [ -n "$stray" ]; then
    echo "C symbols exported without the ornik_ prefix:"; echo "$stray"; exit 1
  fi
fi
