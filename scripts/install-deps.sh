#!/usr/bin/env bash
# Installs what building and testing demosort needs on Debian 12, and only
# what is missing; safe to run again. The package's build dependencies
# come from debian/control (installed with mk-build-deps); the list below
# holds the tools that only the tests, the Windows builds and the checks
# use.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # the build dependencies' installer, and what checks them
  build-essential dpkg-dev devscripts equivs git
  # the CMake presets build with Ninja
  ninja-build
  # the Windows builds, 64-bit and 32-bit, and their tests under Wine
  # (googletest: its sources, built for each Windows)
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 googletest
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
  # hygiene and the manual page
  clang-format clang-tidy cppcheck groff-base shellcheck
  # the packages' checks (devscripts brings hardening-check)
  bsdextrautils unzip lintian binutils strip-nondeterminism autopkgtest
  # the reproducibility check: reprotest and what its variations run
  # (disorderfs takes its FUSE from fuse3, as sshfs does)
  reprotest diffoscope-minimal disorderfs faketime locales-all sudo
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# 32-bit Wine comes from Debian's i386 architecture; the update below
# then brings its package lists.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=""
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -q
  updated=yes
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# debian/control's Build-Depends, through a package that depends on them
# (demosort-build-deps, which stays installed and keeps them so).
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  echo "installing the build dependencies of debian/control"
  [ -n "$updated" ] || $sudo apt-get update -q
  control=$(pwd)/debian/control
  # mk-build-deps leaves its package and build records where it runs.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  (cd "$scratch" && mk-build-deps --install --remove ${sudo:+--root-cmd "$sudo"} \
    --tool "apt-get -y -q --no-install-recommends" "$control")
fi
