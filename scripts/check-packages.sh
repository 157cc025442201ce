#!/usr/bin/env bash
# Builds the .deb and the Windows .zip and checks what they hold. Under CI
# (CI=true) it also installs the .deb and runs demosort from PATH on a
# sample directory; elsewhere it unpacks it into a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset package-linux
cmake --workflow --preset package-windows
deb=build/package-linux/demosort_1.0.0_amd64.deb
zip=build/package-windows/demosort-1.0.0-windows-x64.zip
fail() { echo "check-packages: $*" >&2; exit 1; }

info=$(dpkg -I "$deb")
for field in "Package: demosort" "Section: games" "Maintainer: demosort maintainers" \
  "Description: keeps the fastest recorded demo of each level" "Depends: libc6"; do
  grep -q "$field" <<<"$info" || fail "$deb lacks '$field'"
done
contents=$(dpkg -c "$deb")
for file in ./usr/bin/demosort ./usr/share/man/man1/demosort.1; do
  grep -q " $file\$" <<<"$contents" || fail "$deb lacks $file"
done
listing=$(unzip -l "$zip")
for file in demosort.exe demosort.txt README.md; do
  grep -q " $file\$" <<<"$listing" || fail "$zip lacks $file"
done
unzip -p "$zip" demosort.txt | grep -q $'^DEMOSORT(1).*\r$' || fail "$zip: demosort.txt is no CR LF text"

sample=$(mktemp -d)
trap 'rm -rf "$sample"' EXIT
build/package-linux/make_sample_demos "$sample/demos"
if [ "${CI:-}" = "true" ]; then
  dpkg -i "$deb"
  program=$(command -v demosort)
  [ "$program" = /usr/bin/demosort ] || fail "demosort on PATH is $program"
  man_page=/usr/share/man/man1/demosort.1
else
  dpkg -x "$deb" "$sample/root"
  program="$sample/root/usr/bin/demosort"
  man_page="$sample/root/usr/share/man/man1/demosort.1"
fi
[ -f "$man_page" ] || fail "no manual page at $man_page"
(cd "$sample" && "$program" -v demos) >"$sample/out"
grep -q '^renaming lvl01\$2.cv to save\\lvl01.CV$' "$sample/out" || fail "unexpected output: $(cat "$sample/out")"
[ -f "$sample/demos/save/lvl01.CV" ] || fail "the sample's save directory is not filled"
echo "packages: $deb and $zip checked; $program ran on the sample"
