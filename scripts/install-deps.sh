#!/usr/bin/env bash
# Installs what building and testing demosort needs on Debian 12, and only
# what is missing; safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build make
  libgtest-dev libgmock-dev googletest
  # the Windows build and its tests under Wine
  g++-mingw-w64-x86-64-posix wine wine64
  # sanitizers and the fuzzer
  clang libclang-rt-14-dev
  # benchmarks
  libbenchmark-dev python3 time
  # hygiene, the manual page and the packages
  clang-format clang-tidy cppcheck groff-base bsdextrautils dpkg-dev unzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
