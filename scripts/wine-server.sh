#!/usr/bin/env bash
# start: makes the private Wine prefix if it is new and keeps one wineserver
# up, so that every Windows test does not pay for starting Wine again.
# stop: ends that wineserver.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
case "${1:-}" in
start)
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "making Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    # The server wineboot started would end a moment after its last
    # program: wait for that, so that the one below is kept up.
    wineserver -w || true
  fi
  # Its own output would hold the caller's pipes open; one already up
  # (from an earlier run) refuses to start again, which is fine.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # The first program also starts Wine's own services, which live as long
  # as the server: start them here, away from any test's output pipes.
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
  ;;
stop)
  wineserver -k || true
  ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
