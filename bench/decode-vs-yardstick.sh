#!/bin/sh
# qmxtool decode of a 96 MiB recording against the yardstick program (same file, same number of
# lines), export and --records, with peak memory, using /usr/bin/time.
# usage: bench/decode-vs-yardstick.sh BUILD_DIR [MiB]
set -eu
build=${1:-build}
mib=${2:-96}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/MakeRecording" "$dir/run.000" "$mib"
run() { # label command...
    label=$1; shift
    /usr/bin/time -f "$label %e s wall, %M KiB peak" "$@" > /dev/null
}
for round in 1 2 3; do
    run "decode export   " "$build/tools/qmxtool" decode "$dir/run.000"
    run "yardstick export" "$build/bench/DecodeYardstick" export "$dir/run.000"
    run "decode records   " "$build/tools/qmxtool" decode --records "$dir/run.000"
    run "yardstick records" "$build/bench/DecodeYardstick" records "$dir/run.000"
done
