#!/usr/bin/env bash
# Checks that the 32-bit Windows program imports only what Windows XP has:
# every function it imports must be in packaging/windows/xp-imports.txt.
# Usage: check-xp-imports.sh OBJDUMP EXE
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
objdump=$1
exe=$2
imports=$("$objdump" -p "$exe" |
  awk '/DLL Name:/ {dll = $3} NF >= 3 && $1 ~ /^[0-9a-f]+$/ && dll != "" {print dll, $3}' |
  grep -v ' 00000000$' | sort -u)
unknown=$(comm -23 <(echo "$imports") <(grep -v '^#' "$here/packaging/windows/xp-imports.txt" | sort -u))
if [ -n "$unknown" ]; then
  echo "$exe imports what Windows XP may lack (not in packaging/windows/xp-imports.txt):"
  echo "$unknown"
  exit 1
fi
echo "$exe: $(echo "$imports" | wc -l) imports, all of them in Windows XP"
