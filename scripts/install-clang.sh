#!/usr/bin/env bash
# Makes sure clang++ and its sanitizer and libFuzzer runtimes are there;
# installs what is missing from Debian's packages.
set -euo pipefail
missing=()
command -v clang++ >/dev/null || missing+=(clang)
runtime=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)
[ -f "$runtime" ] || missing+=(libclang-rt-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
