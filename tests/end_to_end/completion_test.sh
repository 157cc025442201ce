#!/usr/bin/env bash
# The bash completion: options after a dash, directories otherwise but
# save directories, and nothing after the directory or after --help.
set -u
completion=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/demos" "$dir/dry run" "$dir/c8/save" "$dir/c8/more" "$dir/Save"
touch "$dir/demos.txt"
cd "$dir" || exit 1
# shellcheck source=/dev/null
. "$completion"
failed=0
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _demosort
  local got
  got=
  [ ${#COMPREPLY[@]} -eq 0 ] || got=$(printf '%s|' "${COMPREPLY[@]}")
  if [ "$got" != "$expected" ]; then
    echo "completing [$*]: expected [$expected], got [$got]"
    failed=1
  fi
}
check "--dry-run|" demosort --dr
check "-d|" demosort -v -d
check "-D|-d|-n|-q|-t|-v|--dry-run|--summary|--help|--version|" demosort -
check "--summary|" demosort -d --s
check "demos|" demosort -d dem
check "dry run|" demosort "dry"
check "" demosort demos ""
check "" demosort --help ""
# A save directory is refused, and not offered.
check "c8/more|" demosort c8/
check "" demosort Sa
check "c8/more|" demosort -v c8/m
exit $failed
