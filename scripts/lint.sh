#!/usr/bin/env bash
# Code hygiene: formatting (clang-format), clang-tidy and cppcheck on the
# program's sources, and the manual page rendered without a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

echo "lint: clang-format"
clang-format --dry-run -Werror $(git ls-files '*.cc' '*.h') || status=1

echo "lint: clang-tidy"
# The compile commands of the native build. The Win32 file is left to
# cppcheck and to the mingw-w64 build with warnings as errors: clang cannot
# parse GCC's mingw headers.
[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
program=$(git ls-files 'common/*.cc' 'demo/*.cc' 'platform/*.cc' 'sorter/*.cc' | grep -v platform_win32)
clang-tidy --quiet -p build/default $program || status=1

echo "lint: cppcheck"
cppcheck --quiet --enable=warning,style,performance,portability --error-exitcode=1 \
  --inline-suppr --std=c++17 --language=c++ -I . common demo sorter platform || status=1

echo "lint: manual page"
warnings=$(groff -man -Tutf8 -ww -z doc/demosort.1 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  status=1
fi

[ $status -eq 0 ] && echo "lint: clean"
exit $status
