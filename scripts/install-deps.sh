#!/usr/bin/env bash
# Makes sure the compiler, CMake, pkg-config, xxHash and GoogleTest are there; installs
# what is missing from Debian's packages.
set -euo pipefail
missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
# The library finds xxHash (the frames' check) through pkg-config.
command -v pkg-config >/dev/null || missing+=(pkg-config)
pkg-config --exists 'libxxhash >= 0.8.0' 2>/dev/null || missing+=(libxxhash-dev)
# The programs alone (--programs-only) need no test framework.
if [ "${1:-}" != --programs-only ]; then
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
