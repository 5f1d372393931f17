#!/bin/sh
# Kill soak of both recorders: kill -9 of 'qmxtool capture' (with small segments, so kills also
# land in archive appends) and of 'qmx --record' (offscreen) at random moments, 20 runs each.
# Each run checks that what was recorded is an exact prefix of what was sent, that at most about
# a second of it was lost, and that no time index point lies beyond its segment's bytes. The
# suite runs the same tests with 8 runs each.
# usage: bench/kill-soak.sh BUILD_DIR [RUNS]
set -eu
build=${1:-build}
runs=${2:-20}
status=0
for test in "CaptureReconnectTest CaptureKill.KillAtRandomMomentsLeavesAnExactPrefix" \
            "QmxStartTest QmxStart.KillAtRandomMomentsLeavesAnExactPrefix"; do
    set -- $test
    start=$(date +%s%N)
    if QMX_KILL_RUNS=$runs QT_QPA_PLATFORM=offscreen "$build/tests/$1" --gtest_filter="$2" > /tmp/kill-soak.$$ 2>&1; then
        result=passed
    else
        result=FAILED
        status=1
        tail -40 /tmp/kill-soak.$$
    fi
    end=$(date +%s%N)
    echo "$2: $result in $(echo "$start $end" | awk '{ printf "%.1f", ($2 - $1) / 1e9 }') s: $(grep 'kills: at most' /tmp/kill-soak.$$ || echo "$runs kills")"
done
rm -f /tmp/kill-soak.$$
exit $status
