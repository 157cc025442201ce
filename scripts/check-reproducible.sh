#!/usr/bin/env bash
# Builds every package twice, from two fresh clones of the last commit at
# two different paths, one after the other, and compares the results byte
# for byte: demosort, both demosort.exe files, the .deb and both .zip
# files. Names the first file that differs, and checks that no program
# holds the path it was built in.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
version=$(sed -n 's/^project(demosort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=(
  build/package-linux/demosort
  "build/package-linux/demosort_${version}_amd64.deb"
  build/package-windows/demosort.exe
  "build/package-windows/demosort-${version}-windows-x64.zip"
  build/package-windows-x86/demosort.exe
  "build/package-windows-x86/demosort-${version}-windows-x86.zip"
)
# Different paths, and of different lengths, for the two builds.
for tree in "$work/first" "$work/second/build-of-the-same-commit"; do
  git clone -q "$repo" "$tree"
  (cd "$tree" &&
    for preset in package-linux package-windows package-windows-x86; do
      cmake --workflow --preset "$preset" >"$tree.$preset.log" 2>&1 ||
        { cat "$tree.$preset.log" >&2; exit 1; }
    done)
done
for file in "${files[@]}"; do
  if ! cmp -s "$work/first/$file" "$work/second/build-of-the-same-commit/$file"; then
    echo "check-reproducible: $file differs between the two builds" >&2
    exit 1
  fi
done
# Neither build's own path is compiled into a program.
for file in build/package-linux/demosort build/package-windows/demosort.exe \
  build/package-windows-x86/demosort.exe; do
  if grep -qaF "$work" "$work/first/$file"; then
    echo "check-reproducible: $file holds its build path" >&2
    exit 1
  fi
done
(cd "$work/first" && sha256sum "${files[@]}")
echo "check-reproducible: every package is identical in both builds"
