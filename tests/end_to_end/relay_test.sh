#!/usr/bin/env bash
# The relay under the share: bytes pass both ways whole and in order, and
# none arrives before its delay. cat stands for the server and echoes
# everything back, so each byte crosses the relay twice.
#
#   relay_test.sh SHARE_RELAY
set -euo pipefail
relay=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
head -c $((8 << 20)) /dev/urandom >"$scratch/sent"

# The client: sends the bytes, times the first to come back, keeps the rest.
cat >"$scratch/client.sh" <<'EOF'
start=$(date +%s%N)
cat "$1/sent" &
head -c 1 >"$1/first"
first=$(date +%s%N)
head -c $(((8 << 20) - 1)) >"$1/rest"
wait
echo $(((first - start) / 1000000)) >"$1/took"
EOF

# DELAY_MS each way; prints how long the first byte took to come back, in ms.
echo_through() {
  "$relay" -d "$1" cat -- bash "$scratch/client.sh" "$scratch"
  cat "$scratch/first" "$scratch/rest" >"$scratch/received"
  cmp "$scratch/sent" "$scratch/received"
  cat "$scratch/took"
}

echo_through 0 >/dev/null
took=$(echo_through 100)
if [ "$took" -lt 200 ]; then
  echo "relay_test: the first byte came back after $took ms, before the 200 ms round trip" >&2
  exit 1
fi
echo "relay_test: bytes whole both ways; round trip of 200 ms took $took ms"
