#!/usr/bin/env bash
# Every test: code hygiene, the native and Windows builds (unit,
# end-to-end, fault and crash tests), the same native tests under
# AddressSanitizer and UBSan and again under ThreadSanitizer, a bounded
# fuzzing run of the demo reader, the packages, and every package built
# under reprotest's variations and compared byte for byte.
#
# Steps that do not depend on each other run side by side: first the four
# builds, then the tests of each beside the lint, the fuzzing and the
# packages. Each step's output goes to build/test-all/STEP.log, shown when
# it fails. CTest runs as many tests at once as there are cores
# (CTEST_PARALLEL_LEVEL, nproc when unset). The fuzzing lasts
# DEMOSORT_FUZZ_SECONDS: 60 under CI (CI=true), 20 when unset otherwise.
# Ends with one line: all passed and how long it took, or what failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
began=$SECONDS
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
if [ "${CI:-}" = true ]; then
  export DEMOSORT_FUZZ_SECONDS=${DEMOSORT_FUZZ_SECONDS:-60}
else
  export DEMOSORT_FUZZ_SECONDS=${DEMOSORT_FUZZ_SECONDS:-20}
fi
logs=build/test-all
mkdir -p "$logs"

names=()
pids=()
# Starts the step NAME: the command after it, in the background.
start() {
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
}
# Waits for every step started, and stops at the first that failed, with
# the output of each that failed.
finish() {
  local i failed=()
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed+=("${names[$i]}")
  done
  for i in "${!names[@]}"; do
    echo "test-all: ${names[$i]} done ($((SECONDS - began)) s)"
  done
  names=()
  pids=()
  if [ ${#failed[@]} -gt 0 ]; then
    for i in "${failed[@]}"; do
      echo "== $i ($logs/$i.log)"
      cat "$logs/$i.log"
    done
    echo "test-all: FAILED: ${failed[*]} (after $((SECONDS - began)) s)"
    exit 1
  fi
}
build() {
  cmake --preset "$1" && cmake --build --preset "$1"
}
# ThreadSanitizer of clang 14 cannot map its shadow memory on kernels that
# randomize more address bits; without randomization it always can.
tsan_tests() {
  setarch "$(uname -m)" -R ctest --preset tsan
}
packages() {
  scripts/check-packages.sh && scripts/check-reproducible.sh
}

start build build default
start sanitize-build build sanitize
start tsan-build build tsan
start fuzz-build build fuzz
finish
start test ctest --preset default
start lint scripts/lint.sh
start fuzz ctest --preset fuzz
start packages packages
start sanitize ctest --preset sanitize
start tsan tsan_tests
finish
echo "test-all: all passed in $((SECONDS - began)) s"
