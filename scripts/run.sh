#!/usr/bin/env bash
# Builds everything, then starts the acquisition program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >&2
exec ./build/qmx "$@"
