#!/usr/bin/env bash
# Renders a manual page as plain text with CR LF line ends, for Windows.
set -euo pipefail
groff -man -Tascii -P-c "$1" | col -b | sed 's/$/\r/' > "$2"
