#!/usr/bin/env bash
# Code hygiene: formatting (clang-format), clang-tidy and cppcheck on the
# program's sources, shellcheck on every shell script, and the manual page
# rendered without a warning, and no line too long for the packaging.
# Quiet when clean: a check's output is shown only when it fails or warns.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

# Runs one check; its output (less clang-tidy's counts of the warnings it
# left out) only when it fails or prints a warning or an error.
check() {
  local name=$1 out
  shift
  if ! out=$("$@" 2>&1) || grep -qE '(warning|error):' <<<"$out"; then
    echo "lint: $name"
    grep -vE '^[0-9]+ warnings? generated\.$' <<<"$out" || true
    status=1
  fi
}

mapfile -t sources < <(git ls-files '*.cc' '*.h')
check clang-format clang-format --dry-run -Werror "${sources[@]}"

# The compile commands of the native build, and for the Win32 files those of
# the mingw-w64 build, read by clang for that target with GCC's C++ headers
# (its own intrinsics' headers are clang's). Win32 hands handles about as
# integers (_get_osfhandle), so casting one back is no pessimization there.
[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
mapfile -t program < <(git ls-files 'common/*.cc' 'demo/*.cc' 'platform/*.cc' 'sorter/*.cc' | grep -v _win32)
check clang-tidy clang-tidy --quiet -p build/default "${program[@]}"
mingw=x86_64-w64-mingw32
gcc_include=$(find /usr/lib/gcc/$mingw -maxdepth 2 -path "*-posix/include" 2>/dev/null | head -n 1)
if [ -n "$gcc_include" ]; then
  [ -f build/windows/compile_commands.json ] || cmake --preset windows >/dev/null
  check "clang-tidy (Win32)" clang-tidy --quiet -p build/windows --checks=-performance-no-int-to-ptr \
    --extra-arg=--target=$mingw --extra-arg=-nostdinc++ \
    --extra-arg=-isystem"$gcc_include"/c++ --extra-arg=-isystem"$gcc_include"/c++/$mingw \
    --extra-arg=-isystem"$gcc_include"/c++/backward platform/*_win32.cc
else
  echo "lint: the Win32 file is not checked by clang-tidy: $mingw-g++ is missing (scripts/install-deps.sh)"
  status=1
fi

check cppcheck cppcheck --quiet --enable=warning,style,performance,portability --error-exitcode=1 \
  --inline-suppr --std=c++17 --language=c++ -I . common demo sorter platform

# Every shell script: the *.sh files and whatever else starts with a
# shell's #! line. Two scripts that are being rewritten keep one known
# note each until then: relay_test.sh quotes a script for bash -c (SC2016),
# share_fixture.sh checks its arguments with A && B || C (SC2015).
declare -A known_notes=(
  [tests/end_to_end/relay_test.sh]=SC2016
  [tests/end_to_end/share_fixture.sh]=SC2015
)
scripts=()
while IFS= read -r file; do
  if [[ $file == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*(/|env )(ba|da)?sh( |$)'; then
    if [ -z "${known_notes[$file]:-}" ]; then
      scripts+=("$file")
    else
      check "shellcheck $file" shellcheck --exclude="${known_notes[$file]}" "$file"
    fi
  fi
done < <(git ls-files)
check shellcheck shellcheck "${scripts[@]}"

check "manual page" groff -man -Tutf8 -ww -z doc/demosort.1

# A run's state is handed down, never kept beside it: no object outside a
# function, nor a static one inside, in the sorter, the reader and common/,
# but constant ones. The host's few are in platform/ (docs/design.md).
# shellcheck disable=SC2317 # called through check
process_state() {
  git ls-files 'sorter/*.cc' 'sorter/*.h' 'common/*.cc' 'common/*.h' 'demo/*.cc' 'demo/*.h' |
    xargs grep -nE '^\s*static [^(]*(;|=)|^[A-Za-z_][A-Za-z0-9_:<>*& ]* \**[a-z_][a-z0-9_]*(\[[^]]*\])*( = [^;]*)?;' |
    grep -vE '^[^:]+:[0-9]+:\s*(static )?(const|constexpr) |^[^:]+:[0-9]+:(typedef|using|struct [a-z_]+;)' |
    sed 's/$/: error: state outside the run (a static or file-scope object)/' || true
}
check "state outside the run" process_state

# Lintian finds any line of the source package longer than 512 bytes.
# shellcheck disable=SC2317 # called through check
long_lines() { git ls-files -z | xargs -0 awk 'length > 512 { print FILENAME ":" FNR ": error: longer than 512 bytes" }'; }
check "long lines" long_lines

[ $status -eq 0 ] && echo "lint: clean"
exit $status
