#!/bin/sh
# qmxtool info as a whole command on recordings of 30 MB and 300 MB made by the recorder
# (32 MiB entries): the wall time of each (process start to end), best and median of 9 runs, and their ratio.
# usage: bench/info-command.sh BUILD_DIR
set -eu
build=${1:-build}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/small" "$dir/large"
"$build/bench/MakeRecording" --recorded "$dir/small/day.Zip" 30
"$build/bench/MakeRecording" --recorded "$dir/large/day.Zip" 300
median() { sort -n | awk '{ a[NR] = $1 } END { printf "best %.4f s, median %.4f s", a[1], a[int((NR + 1) / 2)] }'; }
timed_runs() { # archive
    "$build/tools/qmxtool" info "$1" > /dev/null
    for _ in 1 2 3 4 5 6 7 8 9; do
        start=$(date +%s%N)
        "$build/tools/qmxtool" info "$1" > /dev/null
        echo "$start $(date +%s%N)" | awk '{ printf "%.4f\n", ($2 - $1) / 1e9 }'
    done
}
small=$(timed_runs "$dir/small/day.Zip" | median)
large=$(timed_runs "$dir/large/day.Zip" | median)
echo "info  30 MB: $small"
echo "info 300 MB: $large"
