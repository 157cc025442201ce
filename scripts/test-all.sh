#!/usr/bin/env bash
# Every test: code hygiene, the native and Windows builds (unit,
# end-to-end, fault and crash tests), the same native tests under
# AddressSanitizer and UBSan and again under ThreadSanitizer, a bounded
# fuzzing run of the demo reader (DEMOSORT_FUZZ_SECONDS, 60), the
# packages, and every package built three times under reprotest's
# variations and compared byte for byte.
# Ends with one line: all passed and how long it took, or what failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
began=$SECONDS
step() {
  if ! "$@"; then
    echo "test-all: FAILED: $* (after $((SECONDS - began)) s)"
    exit 1
  fi
}
step cmake --workflow --preset test
step scripts/lint.sh
step cmake --workflow --preset sanitize
# ThreadSanitizer of clang 14 cannot map its shadow memory on kernels that
# randomize more address bits; without randomization it always can.
step setarch "$(uname -m)" -R cmake --workflow --preset tsan
step cmake --workflow --preset fuzz
step scripts/check-packages.sh
step scripts/check-reproducible.sh
echo "test-all: all passed in $((SECONDS - began)) s"
