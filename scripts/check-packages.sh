#!/usr/bin/env bash
# Builds the .deb and both Windows .zip files and checks what they hold:
# lintian on the .deb, the exes' headers and imports, the version resource.
# Under CI (CI=true) it also installs the .deb and runs demosort from PATH
# on a sample directory; elsewhere it unpacks it into a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset package-linux
cmake --workflow --preset package-windows
cmake --workflow --preset package-windows-x86
version=$(sed -n 's/^project(demosort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/package-linux/demosort_${version}_amd64.deb
zip64=build/package-windows/demosort-${version}-windows-x64.zip
zip32=build/package-windows-x86/demosort-${version}-windows-x86.zip
fail() { echo "check-packages: $*" >&2; exit 1; }

info=$(dpkg -I "$deb")
for field in "Package: demosort" "Section: utils" "Maintainer: demosort maintainers" \
  "Description: keeps the fastest recorded demo of each level" "Depends: libc6"; do
  grep -q "$field" <<<"$info" || fail "$deb lacks '$field'"
done
contents=$(dpkg -c "$deb")
for file in ./usr/bin/demosort ./usr/share/man/man1/demosort.1.gz \
  ./usr/share/doc/demosort/copyright ./usr/share/doc/demosort/changelog.gz; do
  grep -q " $file\$" <<<"$contents" || fail "$deb lacks $file"
done
# No error and no warning; informational tags may stay.
tags=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "$tags"
if grep -qE '^[EW]: ' <<<"$tags"; then
  fail "lintian finds errors or warnings in $deb"
fi

for zip in "$zip64" "$zip32"; do
  listing=$(unzip -l "$zip")
  for file in demosort.exe demosort.txt README.md LICENSE; do
    grep -q " $file\$" <<<"$listing" || fail "$zip lacks $file"
  done
  unzip -p "$zip" demosort.txt | grep -q $'^DEMOSORT(1).*\r$' || fail "$zip: demosort.txt is no CR LF text"
done
# The exes: self-contained, with a version resource; the 32-bit one loads
# on Windows XP (subsystem 5.1).
for exe in build/package-windows/demosort.exe build/package-windows-x86/demosort.exe; do
  header=$(objdump -p "$exe")
  dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$header" | sort | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "$exe imports $dlls"
  grep -q 'Time/Date.*1970' <<<"$header" || fail "$exe has a time stamp"
  resource=$(strings -a -el "$exe")
  for text in ProductName FileDescription FileVersion ProductVersion LegalCopyright "$version"; do
    grep -q "$text" <<<"$resource" || fail "$exe: its version resource lacks $text"
  done
done
header=$(objdump -p build/package-windows-x86/demosort.exe)
grep -q 'file format pei-i386' <<<"$header" || fail "the 32-bit exe is no PE32"
major=$(sed -n 's/^MajorSubsystemVersion[[:space:]]*//p' <<<"$header")
minor=$(sed -n 's/^MinorSubsystemVersion[[:space:]]*//p' <<<"$header")
[ "$major" -lt 5 ] || { [ "$major" -eq 5 ] && [ "$minor" -le 1 ]; } ||
  fail "the 32-bit exe needs subsystem $major.$minor, more than XP's 5.1"

sample=$(mktemp -d)
trap 'rm -rf "$sample"' EXIT
build/package-linux/make_sample_demos "$sample/demos"
if [ "${CI:-}" = "true" ]; then
  dpkg -i "$deb"
  program=$(command -v demosort)
  [ "$program" = /usr/bin/demosort ] || fail "demosort on PATH is $program"
  man_page=/usr/share/man/man1/demosort.1.gz
else
  dpkg -x "$deb" "$sample/root"
  program="$sample/root/usr/bin/demosort"
  man_page="$sample/root/usr/share/man/man1/demosort.1.gz"
fi
[ -f "$man_page" ] || fail "no manual page at $man_page"
(cd "$sample" && "$program" -v demos) >"$sample/out"
grep -q '^renaming lvl01\$2.cv to save\\lvl01.CV$' "$sample/out" || fail "unexpected output: $(cat "$sample/out")"
[ -f "$sample/demos/save/lvl01.CV" ] || fail "the sample's save directory is not filled"
echo "packages: $deb, $zip64 and $zip32 checked; $program ran on the sample"
