#!/usr/bin/env bash
# Installs what building and testing demosort needs on Debian 12, and only
# what is missing; safe to run again.
set -euo pipefail

packages=(
  g++ cmake ninja-build make git
  libgtest-dev libgmock-dev googletest
  # the Windows builds, 64-bit and 32-bit, and their tests under Wine
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386
  # sanitizers and the fuzzer
  clang libclang-rt-14-dev
  # benchmarks
  libbenchmark-dev python3 time util-linux
  # the slow-copy race test delays one run's sync with strace
  strace
  # the network share on this machine (scripts/share.sh) for the share tests and
  # bench. sshfs brings fuse3, which also serves FUSE 2 programs (it provides
  # fuse and fusermount): the package fuse would remove fuse3 and sshfs.
  sshfs openssh-sftp-server
  # hygiene, the manual page and the packages
  clang-format clang-tidy cppcheck groff-base bsdextrautils dpkg-dev unzip lintian binutils
  strip-nondeterminism devscripts
  # the reproducibility check: reprotest and what its variations run
  # (disorderfs takes its FUSE from fuse3, as sshfs does)
  reprotest diffoscope-minimal disorderfs faketime locales-all sudo
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# 32-bit Wine comes from Debian's i386 architecture; the update below
# then brings its package lists.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
