#!/usr/bin/env bash
# A network share on this machine: SOURCE_DIR served by OpenSSH's
# sftp-server and mounted with sshfs at MOUNTPOINT, every byte between the
# two delayed by DELAY_MS milliseconds each way (bench/share_relay.cc; 0
# for none, fractions allowed).
#
#   scripts/share.sh mount SOURCE_DIR MOUNTPOINT [DELAY_MS]   (default 1)
#   scripts/share.sh unmount MOUNTPOINT
#   scripts/share.sh check           whether a share can be mounted here
#
# Exit status: 0 done; 77 FUSE, sshfs or sftp-server is missing here or
# the mount was refused (callers skip); 1 any other failure; 2 usage.
#
# The relay is $DEMOSORT_SHARE_RELAY, or the first built one of
# build/default and build/bench. The processes' log and the relay's
# process id are kept in .NAME.share beside the mountpoint.
#
# sshfs keeps its defaults, as a player who mounts a share would: names
# and attributes cached for 20 s (a directory listing brings both, as on
# SMB and NFS), and no data kept in the page cache from one open of a file
# to the next, so every open, read and close goes over the wire.
set -uo pipefail

SKIP=77
SFTP_SERVER=${DEMOSORT_SFTP_SERVER:-/usr/lib/openssh/sftp-server}
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: share.sh mount SOURCE_DIR MOUNTPOINT [DELAY_MS] | unmount MOUNTPOINT | check" >&2
  exit 2
}

fusermount_command() {
  command -v fusermount3 || command -v fusermount
}

# Why no share can be mounted here, or nothing.
missing() {
  if [ ! -c /dev/fuse ]; then
    echo "no /dev/fuse"
  elif ! command -v sshfs >/dev/null; then
    echo "no sshfs (Debian package sshfs)"
  elif [ -z "$(fusermount_command)" ]; then
    echo "no fusermount3 (Debian package fuse3)"
  elif [ ! -x "$SFTP_SERVER" ]; then
    echo "no $SFTP_SERVER (Debian package openssh-sftp-server)"
  fi
}

relay_program() {
  if [ -n "${DEMOSORT_SHARE_RELAY:-}" ]; then
    echo "$DEMOSORT_SHARE_RELAY"
    return
  fi
  for build in default bench; do
    if [ -x "$root/build/$build/share_relay" ]; then
      echo "$root/build/$build/share_relay"
      return
    fi
  done
}

state_dir() {
  echo "$(dirname "$1")/.$(basename "$1").share"
}

is_mounted() {
  mountpoint -q "$1" 2>/dev/null
}

# Running, not merely a zombie that its new parent has yet to reap.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Ends the relay's process group (the relay, sftp-server and sshfs), first
# politely, and waits until it is gone.
stop_group() {
  local pid=$1
  local i
  for i in $(seq 50); do
    alive "$pid" || return 0
    [ "$i" -eq 20 ] && kill -TERM -- "-$pid" 2>/dev/null
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null
  for i in $(seq 20); do
    alive "$pid" || return 0
    sleep 0.1
  done
  echo "share: process group $pid did not end" >&2
  return 1
}

unmount() {
  local mnt state pid status=0 i
  mnt=$(realpath -m "$1")
  state=$(state_dir "$mnt")
  if is_mounted "$mnt"; then
    local fusermount
    fusermount=$(fusermount_command)
    for i in $(seq 20); do
      "$fusermount" -u -q "$mnt" 2>/dev/null && break
      sleep 0.1
    done
    # Still busy (a process left inside it): detach it all the same.
    if is_mounted "$mnt"; then
      echo "share: $mnt is busy; detaching it" >&2
      "$fusermount" -u -z "$mnt" || status=1
    fi
  fi
  if [ -f "$state/pid" ]; then
    pid=$(cat "$state/pid")
    stop_group "$pid" || status=1
  fi
  rm -rf "$state"
  return $status
}

mount_share() {
  local source=$1 mnt=$2 delay=${3:-1}
  local why relay state pid i
  why=$(missing)
  if [ -n "$why" ]; then
    echo "share: cannot mount here: $why" >&2
    return $SKIP
  fi
  relay=$(relay_program)
  if [ -z "$relay" ] || [ ! -x "$relay" ]; then
    echo "share: no share_relay built (set DEMOSORT_SHARE_RELAY or build it)" >&2
    return 1
  fi
  if [ ! -d "$source" ]; then
    echo "share: no directory $source" >&2
    return 1
  fi
  source=$(realpath "$source")
  mkdir -p "$mnt" || return 1
  mnt=$(realpath "$mnt")
  if is_mounted "$mnt"; then
    echo "share: $mnt is already mounted" >&2
    return 1
  fi
  state=$(state_dir "$mnt")
  rm -rf "$state"
  mkdir -p "$state" || return 1

  # setsid: the three get a process group of their own, which unmount can
  # end as one should anything hang.
  setsid "$relay" -d "$delay" "$SFTP_SERVER" -- \
    sshfs -f -o passive "localhost:$source" "$mnt" \
    </dev/null >"$state/log" 2>&1 &
  pid=$!
  echo "$pid" >"$state/pid"

  for i in $(seq 200); do
    is_mounted "$mnt" && return 0
    alive "$pid" || break
    sleep 0.05
  done
  local log
  log=$(cat "$state/log")
  unmount "$mnt" >/dev/null 2>&1
  if ! alive "$pid" && grep -qi "fuse" <<<"$log"; then
    echo "share: FUSE refused the mount here: $log" >&2
    return $SKIP
  fi
  echo "share: $mnt did not come up: $log" >&2
  return 1
}

# Mounts an empty directory once and unmounts it. sshfs is joined to
# sftp-server directly, so this works before the relay is built (the
# build's configure step asks it).
check() {
  local why scratch status=0 client i log
  why=$(missing)
  if [ -n "$why" ]; then
    echo "share: cannot mount here: $why" >&2
    return $SKIP
  fi
  scratch=$(mktemp -d) || return 1
  mkdir "$scratch/source" "$scratch/mnt"
  local server server_in server_out
  coproc PROBE { exec "$SFTP_SERVER"; }
  server=$PROBE_PID
  # Copies: the coprocess's own descriptors do not reach a background job.
  exec {server_out}<&"${PROBE[0]}" {server_in}>&"${PROBE[1]}"
  sshfs -f -o passive "localhost:$scratch/source" "$scratch/mnt" \
    <&"$server_out" >&"$server_in" 2>"$scratch/log" &
  client=$!
  exec {server_out}<&- {server_in}>&-
  for i in $(seq 200); do
    is_mounted "$scratch/mnt" && break
    alive "$client" || break
    sleep 0.05
  done
  if is_mounted "$scratch/mnt"; then
    "$(fusermount_command)" -u "$scratch/mnt" || status=1
  else
    log=$(cat "$scratch/log")
    if grep -qi "fuse" <<<"$log"; then
      echo "share: FUSE refused the mount here ($(head -n 1 <<<"$log"))" >&2
      status=$SKIP
    else
      echo "share: sshfs did not mount: $log" >&2
      status=1
    fi
  fi
  kill "$client" "$server" 2>/dev/null
  wait "$client" "$server" 2>/dev/null
  rm -rf "$scratch"
  [ $status -eq 0 ] && echo "share: FUSE and sshfs work here"
  return $status
}

case "${1:-}" in
  mount)
    [ $# -eq 3 ] || [ $# -eq 4 ] || usage
    mount_share "$2" "$3" "${4:-1}"
    ;;
  unmount)
    [ $# -eq 2 ] || usage
    unmount "$2"
    ;;
  check)
    [ $# -eq 1 ] || usage
    check
    ;;
  *)
    usage
    ;;
esac
