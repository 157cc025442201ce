#!/usr/bin/env bash
# The share that the end-to-end cases run on: "up DIR" mounts DIR/source at
# DIR/mnt with no delay (scripts/share.sh), with DIR/mnt/tmp for their
# temporary directories; "down DIR" unmounts it and removes DIR. Both start
# by clearing what an interrupted run may have left.
set -uo pipefail
share="$(dirname "$0")/../../scripts/share.sh"
if [ $# -ne 2 ] || [ -z "$2" ]; then
  echo "usage: share_fixture.sh up|down DIR" >&2
  exit 2
fi
dir=$2
"$share" unmount "$dir/mnt" || exit 1
rm -rf "$dir" || exit 1
case $1 in
  up)
    mkdir -p "$dir/source/tmp" || exit 1
    exec "$share" mount "$dir/source" "$dir/mnt" 0
    ;;
  down) ;;
  *) echo "usage: share_fixture.sh up|down DIR" >&2; exit 2 ;;
esac
