#!/usr/bin/env bash
# Makes sure the compiler, CMake, pkg-config, xxHash, zlib, GoogleTest and what the Python
# package needs are there; installs what is missing from Debian's packages.
set -euo pipefail
missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
# The library finds xxHash (the frames' check) through pkg-config.
command -v pkg-config >/dev/null || missing+=(pkg-config)
pkg-config --exists 'libxxhash >= 0.8.0' 2>/dev/null || missing+=(libxxhash-dev)
# And zlib, which expands and remakes deflate streams in the content.
pkg-config --exists zlib 2>/dev/null || missing+=(zlib1g-dev)
# The programs alone (--programs-only) need no test framework.
if [ "${1:-}" != --programs-only ]; then
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  # The Python package (python/run-tests.sh) is built and tested with Debian's
  # python3 and these alone, as no package index is reachable; ornik.dask and its
  # tests need python3-distributed. The install check asks file(1), the MIME
  # database and bash-completion about what the package installs.
  for pkg in python3-dev python3-venv python3-pip python3-setuptools python3-wheel \
      python3-pybind11 python3-pytest python3-distributed \
      file shared-mime-info bash-completion; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
