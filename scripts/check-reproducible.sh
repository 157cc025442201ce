#!/usr/bin/env bash
# Builds every package of the last commit three times with Debian's
# reprotest and compares the .deb and both zips byte for byte (diffoscope
# shows what differs, if anything does). Then checks that no shipped
# program holds the path it was built in, and prints the checksums.
#
# The control build runs at a fixed path, with umask 022, TZ=GMT+12,
# LANG=C.UTF-8, one CPU, the clock at the commit's time, as root, with
# its HOME in the tree. The first experiment varies all of reprotest's
# variations but the user: build path, umask 002, time zone GMT-14,
# locale et_EE.UTF-8, 2 or more CPUs, a clock a year later (faketime),
# directory order (disorderfs, a FUSE file system), kernel name and
# version (setarch), address randomization, host and domain name, HOME,
# PATH and an extra environment variable. The second experiment varies the
# same and the user, building as demosort-builder, made here when missing.
#
# What cannot run here, and why:
# - User and directory order in one build: /dev/fuse is open to root
#   alone (crw-------), so disorderfs cannot mount as the other user.
#   The second experiment, as the other user, keeps the directory order.
# - Host and domain name through sudo: reprotest runs "sudo -h localhost",
#   which Debian 12's sudo (1.9.13) refuses. A sudo on PATH that drops the
#   "-h localhost" serves the user variation, but not the nested sudo of
#   this one, which searches sudo's secure_path. They are varied in a user
#   namespace instead (unshare -r), which reprotest cannot combine with
#   another user, so the second experiment keeps them too.
# - With one CPU, the number of CPUs cannot vary (reprotest says so).
# Without root there is no other user to build as, and without FUSE no
# disorderfs: those variations are then left out, with the reason printed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
version=$(sed -n 's/^project(demosort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
start=$(date +%s)

artifacts="build/package-linux/demosort_${version}_amd64.deb
build/package-windows/demosort-${version}-windows-x64.zip
build/package-windows-x86/demosort-${version}-windows-x86.zip"
build_command='for preset in package-linux package-windows package-windows-x86; do
  cmake --workflow --preset "$preset" >>packages.log 2>&1 || { cat packages.log >&2; exit 1; }
done'

# The commit's files with the commit's time, without git.
mkdir "$work/source"
git archive HEAD | tar -x -C "$work/source"
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

vary=(--vary=-user_group --vary=domain_host.use_sudo=0 --vary=time.faketimes+=+365days)
second=(user_group -domain_host)
if [ "$(id -u)" -ne 0 ]; then
  echo "check-reproducible: not root: no build as another user"
  second=()
elif ! id -u demosort-builder >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin demosort-builder
fi
if [ ${#second[@]} -gt 0 ]; then
  second+=(user_group.available+=demosort-builder:demosort-builder)
fi
if [ ! -w /dev/fuse ] || ! command -v fusermount >/dev/null; then
  echo "check-reproducible: no FUSE here: the directory order is not varied"
  vary+=(--vary=-fileordering)
else
  second+=(-fileordering)
fi
extra=()
if [ ${#second[@]} -gt 0 ]; then
  extra=(--extra-build="$(
    IFS=,
    echo "${second[*]}"
  )")
fi

# reprotest's "sudo -h localhost" without the "-h localhost".
mkdir "$work/bin"
cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
if [ "$1" = -h ] && [ "$2" = localhost ]; then shift 2; fi
exec /usr/bin/sudo "$@"
EOF
chmod 755 "$work/bin/sudo"

# reprotest's own temporary directories go under $work as well, open to
# the other user, who builds in a tree of its own there.
chmod 755 "$work"
PATH=$work/bin:$PATH TMPDIR=$work reprotest --verbosity 1 --store-dir "$work/store" "${vary[@]}" "${extra[@]}" \
  --testbed-init "chmod 755 $work/reprotest.*" \
  -s "$work/source" "$build_command" "$(tr '\n' ' ' <<<"$artifacts")" >"$work/reprotest.log" 2>&1 ||
  {
    cat "$work/reprotest.log" >&2
    echo "check-reproducible: the packages differ between builds (diffoscope's report above)" >&2
    exit 1
  }
# What each build varied, and reprotest's verdict with the packages'
# checksums.
grep -E '^INFO:reprotest:build "|^INFO:reprotest.build:.*(variation|cpu_list)' "$work/reprotest.log" |
  sed 's/^INFO:reprotest[.a-z]*://'
sed -n '/^=*$/,$p' "$work/reprotest.log"

# The programs as shipped hold no path of any build.
shipped="$work/shipped"
mkdir "$shipped"
dpkg -x "$work/store/control/source-root/build/package-linux/demosort_${version}_amd64.deb" "$shipped/deb"
for zip in "$work"/store/control/source-root/build/package-windows*/*.zip; do
  unzip -q -d "$shipped" "$zip"
done
for program in "$shipped"/deb/usr/bin/demosort "$shipped"/demosort-*/demosort.exe; do
  if grep -qaE 'reprotest|const_build_path|build-experiment|build-control' "$program"; then
    echo "check-reproducible: ${program#"$shipped"/} holds its build path" >&2
    exit 1
  fi
done
(cd "$shipped" && sha256sum deb/usr/bin/demosort demosort-*/demosort.exe | sed 's| deb/| /|')
echo "check-reproducible: every package is identical in all builds ($(($(date +%s) - start)) s)"
