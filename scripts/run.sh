#!/usr/bin/env bash
# Builds everything, starts a simulated sensor (unless QMX_SIMULATOR=0), then the program; the
# simulator stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >&2
if [ "${QMX_SIMULATOR:-1}" != 0 ]; then
  ./build/tools/qmxtool simulate --vehicles >/dev/null &
  simulator=$!
  trap 'kill "$simulator" 2>/dev/null; wait "$simulator" 2>/dev/null || true' EXIT
  sleep 0.3 # its link is in place before the port dialog lists the ports
fi
status=0
./build/app/qmx "$@" || status=$?
exit "$status"
