#!/usr/bin/env bash
# What a developer meets: make_sample_demos asked for help gives its usage
# and makes no directory of the word; CTest's list of the Windows tests
# that skipped names each once.
set -u
sample=$(realpath "$1")
print_skipped=$(realpath "$2")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

out=$("$sample" --help) || fail "make_sample_demos --help ended with $?"
[[ $out == usage:* ]] || fail "make_sample_demos --help printed: $out"
"$sample" -x 2>/dev/null && fail "make_sample_demos -x ended with 0"
[ -z "$(ls -A)" ] || fail "make_sample_demos made: $(ls -A)"
"$sample" demos || fail "make_sample_demos demos ended with $?"
[ -n "$(find demos -name "*.cv")" ] || fail "make_sample_demos demos made no demo"

printf '%s\n' "windows.A.b: why" "windows.C.d: why not" "windows.A.b: why" >log
said=$(cmake -DLOG=log -P "$print_skipped" 2>&1)
want=$'2 Windows tests skipped, and why:\n  windows.A.b: why\n  windows.C.d: why not'
[ "$said" = "$want" ] || fail "the skipped tests are listed as:
$said"
exit $failed
