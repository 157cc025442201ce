#!/usr/bin/env bash
# Every test: code hygiene, the native and Windows builds (unit,
# end-to-end, fault and crash tests), the same native tests under
# AddressSanitizer and UBSan and again under ThreadSanitizer, a bounded
# fuzzing run of the demo reader (DEMOSORT_FUZZ_SECONDS, 60), the
# packages, and every package built three times under reprotest's
# variations and compared byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset test
scripts/lint.sh
cmake --workflow --preset sanitize
# ThreadSanitizer of clang 14 cannot map its shadow memory on kernels that
# randomize more address bits; without randomization it always can.
setarch "$(uname -m)" -R cmake --workflow --preset tsan
cmake --workflow --preset fuzz
scripts/check-packages.sh
scripts/check-reproducible.sh
