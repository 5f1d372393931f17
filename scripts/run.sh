#!/usr/bin/env bash
# Builds everything, then shows the decoded records of the shipped sample recording.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >&2
echo "Records of samples/vehicles.000 (Kind, LaserNo, Distance, Param2, Param3, Param4):" >&2
exec ./build/qmxtool decode --records samples/vehicles.000 "$@"
