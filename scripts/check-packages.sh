#!/usr/bin/env bash
# Builds the Debian packages with dpkg-buildpackage and both Windows zips
# with their CMake presets, with umask 002 as many desktops have it, and
# checks the files they ship, taken out of the packages:
# - the .deb, built with its source package from a copy of the working
#   tree in build/debian-package by a plain user, as build daemons build
#   (as root: the system user demosort-builder, made when it is missing
#   and removed at the end), whose dh_auto_test must run as many native
#   tests as the labels "deterministic" but "needs-root" count:
#   its fields, every member's mode and owner, lintian --pedantic on the
#   .changes (source, .deb and debug symbols) with no tag at all, and its
#   program: stripped, hardened as Debian builds (stack protector,
#   fortify, PIE, RELRO, BIND_NOW), no build path; then the autopkgtest
#   (debian/tests) against the built .deb, on this machine (runner null);
# - each zip: one folder holding demosort.exe, README.txt, LICENSE.txt and
#   sort-demos.cmd, the texts CR LF without tabs, and the exe: no time
#   stamp, a console program, its DLLs and its version resource.
# The autopkgtest installs the .deb here, which needs root (without it the
# test is skipped, with the reason); under CI (CI=true) the package stays
# installed, elsewhere it is removed again unless it was installed before.
# Prints the checksums of the shipped programs.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(demosort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=build/debian-package
deb=$out/demosort_${version}_amd64.deb
changes=$out/demosort_${version}_amd64.changes
zip64=build/package-windows/demosort-${version}-windows-x64.zip
zip32=build/package-windows-x86/demosort-${version}-windows-x86.zip
fail() {
  echo "check-packages: $*" >&2
  exit 1
}

# The commit the packages are built from, when the tree holds nothing
# else: scripts/check-reproducible.sh then takes them as its control build.
built_from=""
if [ -z "$(git status --porcelain)" ]; then
  built_from=$(git rev-parse HEAD)
fi

# The working tree's files as git sees them (build/ and other ignored
# files left out), since dpkg-buildpackage writes beside the tree it
# builds.
rm -rf "$out"
mkdir -p "$out/demosort"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ]; then printf '%s\0' "$file"; fi
  done |
  tar --null -T - -cf - | tar -x -C "$out/demosort"
log=$out/build.log
made_user=""
builder=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id -u demosort-builder >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin demosort-builder
    made_user=yes
  fi
  chown -R demosort-builder:demosort-builder "$out"
  builder=(runuser -u demosort-builder -- env HOME="$(pwd)/$out")
fi
remove_user() {
  if [ -n "$made_user" ]; then
    userdel demosort-builder
  fi
}
trap remove_user EXIT
(cd "$out/demosort" && umask 002 && "${builder[@]}" dpkg-buildpackage -us -uc) >"$log" 2>&1 ||
  { cat "$log" >&2; fail "dpkg-buildpackage failed"; }
# The tests the build ran: every deterministic one a plain user can run.
want=$(ctest --test-dir "$out/demosort/build/debian" -N --label-regex '^deterministic$' \
  --label-exclude needs-root | sed -n 's/^Total Tests: //p')
ran=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
if [ -z "$want" ] || [ "$want" -eq 0 ] || [ "$ran" != "$want" ]; then
  fail "the package's build ran ${ran:-no} tests, where the labels count ${want:-none}"
fi
echo "check-packages: the package's build ran $ran tests"
for preset in package-windows package-windows-x86; do
  log=build/$preset.log
  (umask 002 && cmake --workflow --preset "$preset") >"$log" 2>&1 ||
    { cat "$log" >&2; fail "the $preset build failed"; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; remove_user' EXIT

# The .deb.
info=$(dpkg -I "$deb")
for field in "Package: demosort" "Version: $version" "Architecture: amd64" "Section: utils" \
  "Priority: optional" "Maintainer: demosort maintainers" \
  "Description: sorter that keeps the fastest recorded demo of each game level" "Depends: libc6"; do
  grep -q "^ $field" <<<"$info" || fail "$deb lacks '$field'"
done
members=$(dpkg -c "$deb" | awk '{ print $1, $2, $6 }')
expected="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/demosort
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/demosort
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/demosort/
-rw-r--r-- root/root ./usr/share/doc/demosort/NEWS.gz
-rw-r--r-- root/root ./usr/share/doc/demosort/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/demosort/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/demosort/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/demosort.1.gz"
[ "$members" = "$expected" ] || fail "$deb holds other members or modes:
$members"
# Not a single tag, informational and pedantic ones included, on the
# source package and both binary packages.
tags=$(lintian --pedantic --display-info --display-experimental --tag-display-limit 0 "$changes" 2>&1 |
  grep -v 'running with root privileges' || true)
[ -z "$tags" ] || fail "lintian finds in $changes:
$tags"

dpkg -x "$deb" "$scratch/root"
shipped="$scratch/root/usr/bin/demosort"
sections=$(readelf -S -W "$shipped")
grep -qE ' \.(symtab|debug_[a-z]+|comment) ' <<<"$sections" && fail "/usr/bin/demosort is not stripped"
# Debian 12's dpkg-buildflags asks for neither -fcf-protection nor (on
# amd64) stack clash checks, which the program's small frames never need.
hardening-check --nocfprotection "$shipped" | sed 's|^.*/usr/bin/|/usr/bin/|' ||
  fail "/usr/bin/demosort is not hardened as Debian builds"
# Read whole first: grep -q would end the pipe early, and pipefail would
# take readelf's SIGPIPE for a failure.
symbols=$(readelf --dyn-syms -W "$shipped")
grep -q ' __stack_chk_fail' <<<"$symbols" ||
  fail "/usr/bin/demosort imports no __stack_chk_fail: no stack protector"
grep -qaF "$(pwd)" "$shipped" && fail "/usr/bin/demosort holds its build path"

# The zips: one folder each, for players.
for zip in "$zip64" "$zip32"; do
  folder=$(basename "$zip" .zip)
  listing=$(unzip -Z1 "$zip" | sort)
  want=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.txt" "$folder/demosort.exe" \
    "$folder/sort-demos.cmd")
  [ "$listing" = "$want" ] || fail "$zip holds other files than one folder for players:
$listing"
  unzip -q -d "$scratch" "$zip"
  for text in README.txt LICENSE.txt sort-demos.cmd; do
    file="$scratch/$folder/$text"
    grep -q $'\t' "$file" && fail "$zip: $text holds a tab"
    [ "$(grep -c $'\r$' "$file")" = "$(wc -l <"$file")" ] || fail "$zip: $text is no CR LF text"
  done
  readme="$scratch/$folder/README.txt"
  for claim in 'demosort '"$version"' for Windows' 'c:\\spellen\\cavernox' 'sort-demos\.cmd' \
    'Command Prompt' 'echo %ERRORLEVEL%' '^   0   the run went through' '^   1   a move or a delete failed' \
    '^  -1   nothing to sort' '^  43   wrong command line' '^  Usage: demosort '; do
    grep -q "$claim" "$readme" || fail "$zip: README.txt does not say '$claim'"
  done
  grep -q '%~dp0demosort.exe' "$scratch/$folder/sort-demos.cmd" ||
    fail "$zip: sort-demos.cmd does not run the demosort.exe beside it"
  grep -q '^pause' "$scratch/$folder/sort-demos.cmd" || fail "$zip: sort-demos.cmd does not wait"

  # The exe as shipped: self-contained, no time stamp, a console program
  # (subsystem 3), its version resource filled in.
  exe="$scratch/$folder/demosort.exe"
  header=$(objdump -p "$exe")
  dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$header" | sort | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "$zip: demosort.exe imports $dlls"
  grep -qx $'Time/Date\t\tThu Jan  1 00:00:00 1970' <<<"$header" ||
    fail "$zip: demosort.exe has a time stamp: $(grep Time/Date <<<"$header")"
  grep -q '^Subsystem[[:space:]]*00000003' <<<"$header" || fail "$zip: demosort.exe is no console program"
  [ "$(objdump -t "$exe" | sed -n '/^SYMBOL TABLE:/{n;p}')" = "no symbols" ] ||
    fail "$zip: demosort.exe is not stripped"
  resource=$(strings -a -el "$exe")
  for pair in "ProductName=demosort" "FileVersion=$version" "ProductVersion=$version" \
    "OriginalFilename=demosort.exe" "CompanyName=demosort maintainers" \
    "FileDescription=demosort: keeps the fastest recorded demo of each level" \
    "LegalCopyright=Copyright (C) 2026 demosort maintainers, MIT licence"; do
    grep -A1 -x "${pair%%=*}" <<<"$resource" | tail -n 1 | grep -qxF "${pair#*=}" ||
      fail "$zip: the version resource does not hold $pair"
  done
done
header=$(objdump -p "$scratch/demosort-$version-windows-x64/demosort.exe")
grep -q 'file format pei-x86-64' <<<"$header" || fail "the x64 exe is no PE32+"
header=$(objdump -p "$scratch/demosort-$version-windows-x86/demosort.exe")
grep -q 'file format pei-i386' <<<"$header" || fail "the x86 exe is no PE32"
for field in MajorSubsystemVersion MinorSubsystemVersion MajorOSystemVersion MinorOSystemVersion; do
  value=$(sed -n "s/^${field}[[:space:]]*//p" <<<"$header")
  case $field in Major*) limit=5 ;; *) limit=1 ;; esac
  [ "$value" = "$limit" ] || fail "the x86 exe declares $field $value, not XP's 5.1"
done

# The .deb's program at work: the autopkgtest, which installs it here.
if [ "$(id -u)" -ne 0 ]; then
  echo "check-packages: not root: the autopkgtest, which installs the .deb, is skipped"
else
  installed_before=$(dpkg-query -W -f='${Status}' demosort 2>/dev/null || true)
  log=$out/autopkgtest.log
  autopkgtest "$changes" -- null >"$log" 2>&1 || { cat "$log" >&2; fail "the autopkgtest failed"; }
  sed -n '/^sample-collection /p' "$log" | sort -u
  program=$(command -v demosort)
  [ "$program" = /usr/bin/demosort ] || fail "demosort on PATH is $program"
  cmp -s "$program" "$shipped" || fail "the installed /usr/bin/demosort is not the shipped one"
  if [ "${CI:-}" != "true" ] && [ "$installed_before" != "install ok installed" ]; then
    dpkg -r demosort >/dev/null
  fi
fi

echo "shipped:"
(cd "$scratch" && sha256sum root/usr/bin/demosort demosort-*/demosort.exe | sed 's|root/|/|')
(sha256sum "$deb" "$zip64" "$zip32")
[ -z "$built_from" ] || echo "$built_from" >"$out/built-from"
echo "check-packages: $deb, $zip64 and $zip32 checked"
