#!/usr/bin/env bash
# Builds the packages of the last commit three times each with Debian's
# reprotest (twice, when scripts/check-packages.sh has just built them of
# the same commit: those are the control) and compares them byte for byte (diffoscope shows what
# differs, if anything does): the .deb as Debian checks a source tree,
# "reprotest . -- null", which builds it with dpkg-buildpackage, and the
# two Windows zips with their CMake presets. Then checks that no shipped
# program holds the path it was built in, and prints the checksums.
#
# The control build runs at a fixed path, with umask 022, TZ=GMT+12,
# LANG=C.UTF-8, one CPU, the clock at the changelog's time (the .deb) or
# the commit's (the zips), as root, with its HOME in the tree. The first
# experiment varies all of reprotest's variations but the user: build
# path, umask 002, time zone GMT-14, locale et_EE.UTF-8, 2 or more CPUs, a
# clock a year later (faketime), directory order (disorderfs, a FUSE file
# system), kernel name and version (setarch), address randomization, host
# and domain name, HOME, PATH and an extra environment variable. The
# second experiment varies the same and the user, building as
# demosort-builder. The builds run with DEB_BUILD_OPTIONS=nocheck: the
# tests change nothing that is shipped, and scripts/check-packages.sh runs
# them.
#
# What it does to this machine: as root, it creates the system user and
# group demosort-builder when they are missing, and removes them at the
# end if it created them. Everything else it makes (the trees, the
# disorderfs mounts, which reprotest unmounts) lies in one temporary
# directory, removed at the end (KEEP=1 keeps it).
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
version=$(sed -n 's/^project(demosort VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
made_user=""
cleanup() {
  [ -n "${KEEP:-}" ] || rm -rf "$work"
  if [ -n "$made_user" ]; then
    userdel demosort-builder
  fi
}
trap cleanup EXIT
start=$(date +%s)

# The commit's files, without git: the zips' times come from the commit.
mkdir -p "$work/source/demosort"
git archive HEAD | tar -x -C "$work/source/demosort"
commit_time=$(git log -1 --format=%ct)

vary=(--vary=-user_group --vary=domain_host.use_sudo=0 "--vary=time.faketimes+=+365days")
second=(user_group -domain_host)
if [ "$(id -u)" -ne 0 ]; then
  echo "check-reproducible: not root: no build as another user"
  second=()
elif ! id -u demosort-builder >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin demosort-builder
  made_user=yes
fi
# The other user builds in a tree of its own under reprotest's temporary
# directory, writes the .deb beside that tree and its temporary files in
# TMPDIR: both are open to it, sticky as /tmp is (and the first again
# before each build, when reprotest hands it back to root). Before each
# build the last one's .buildinfo and .changes go too, as reprotest
# removes only its .debs and the other user cannot replace root's.
open_mode=755
if [ ${#second[@]} -gt 0 ]; then
  second+=("user_group.available+=demosort-builder:demosort-builder")
  open_mode=1777
fi
if [ ! -w /dev/fuse ] || ! command -v fusermount >/dev/null; then
  echo "check-reproducible: no FUSE here: the directory order is not varied"
  vary+=(--vary=-fileordering)
else
  second+=(-fileordering)
fi
if [ ${#second[@]} -gt 0 ]; then
  vary+=(--extra-build="$(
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

# Runs reprotest with the variations above in the source tree, with its
# temporary directories under $work/NAME. Prints what each build varied
# and the verdict with the packages' checksums.
run_reprotest() {
  local name=$1
  shift
  mkdir "$work/$name"
  chmod 755 "$work"
  chmod "$open_mode" "$work/$name"
  (cd "$work/source/demosort" &&
    PATH=$work/bin:$PATH TMPDIR=$work/$name DEB_BUILD_OPTIONS=nocheck \
      reprotest --verbosity 1 --store-dir "$work/$name/store" "${vary[@]}" \
      --testbed-build-pre "chmod $open_mode $work/$name/reprotest.* &&
        rm -f $work/$name/reprotest.*/*.buildinfo $work/$name/reprotest.*/*.changes" "$@") >"$work/$name.log" 2>&1 ||
    {
      cat "$work/$name.log" >&2
      echo "check-reproducible: a $name build failed, or the builds differ (the log above ends with diffoscope's report)" >&2
      exit 1
    }
  echo "$name:"
  grep -E '^INFO:reprotest:build "|^INFO:reprotest.build:.*(variation|cpu_list)' "$work/$name.log" |
    sed 's/^INFO:reprotest[.a-z]*://'
  sed -n '/^=\{3,\}$/,$p' "$work/$name.log"
}

# The packages that scripts/check-packages.sh built of this very commit,
# when it did (build/debian-package/built-from) and the tree holds nothing
# else, are the control build, laid out as reprotest stores its own: one
# build fewer of each, the same comparison.
deb_control=()
zips_control=()
control="$work/control"
if [ -z "$(git status --porcelain)" ] &&
  [ "$(cat build/debian-package/built-from 2>/dev/null)" = "$(git rev-parse HEAD)" ]; then
  mkdir -p "$control/deb/source-root" "$control/zips/source-root/build"
  cp build/debian-package/*.deb "$control/deb/"
  for preset in package-windows package-windows-x86; do
    mkdir "$control/zips/source-root/build/$preset"
    cp build/$preset/*.zip "$control/zips/source-root/build/$preset/"
  done
  deb_control=(--control-build "$control/deb")
  zips_control=(--control-build "$control/zips")
  echo "check-reproducible: the control builds are check-packages' packages of $(git rev-parse --short HEAD)"
fi

# The .deb (and its debug symbols) as Debian builds a source tree:
# dpkg-buildpackage --no-sign -b, its time from debian/changelog.
run_reprotest deb "${deb_control[@]}" . -- null
# The zips: cmake's workflows.
# shellcheck disable=SC2016 # the loop runs in reprotest's shell
zip_command='for preset in package-windows package-windows-x86; do
  cmake --workflow --preset "$preset" >>packages.log 2>&1 || { cat packages.log >&2; exit 1; }
done'
SOURCE_DATE_EPOCH=$commit_time run_reprotest zips "${zips_control[@]}" -s . "$zip_command" \
  "build/package-windows/*.zip build/package-windows-x86/*.zip" -- null

# The programs as shipped hold no path of any build.
shipped="$work/shipped"
mkdir "$shipped"
deb_store="$work/deb/store/control"
zips_store="$work/zips/store/control"
if [ ${#deb_control[@]} -gt 0 ]; then
  deb_store="$control/deb"
  zips_store="$control/zips"
fi
dpkg -x "$deb_store/demosort_${version}_amd64.deb" "$shipped/deb"
for zip in "$zips_store"/source-root/build/package-windows*/*.zip; do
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
