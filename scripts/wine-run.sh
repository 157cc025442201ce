#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's private prefix
# (WINEPREFIX, by default build/windows/wine), quietly.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine reads the names of Linux and the command line in the locale's
# charset, and takes its code page from the locale: UTF-8 and the Western
# code page (1252), whatever the caller's locale.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
