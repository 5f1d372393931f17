#!/bin/sh
# The window's event loop while it records at full rate: a simulated sensor at 1,382,400 baud,
# the window started unattended on it (--port --baud --record) under the offscreen platform, and
# strace on the window's main thread only, timing its poll calls. Between the return of one poll
# and the entry of the next the event loop is busy (timers, drawing, decoding): the longest such
# gap is how long the window can stop answering. Runs until SEGMENTS 32 MiB segments are packed
# (or SECONDS have passed) and prints the gaps over 20 ms and 100 ms, the longest, and the CPU
# the window used. Fails when a gap is over 100 ms.
# The main thread's scheduler figures (/proc/PID/task/PID/schedstat, sampled every 10 ms) tell a
# gap the window spent working from one it spent runnable but waiting for a core that other
# programs held, or stopped (in the tracer's stop, or waiting for Qt's drawing threads, which
# wait for a core too): each long gap is shown with the three, and the gaps are counted by
# whether the window ran for most of it.
# usage: bench/event-loop-gaps.sh [BUILD_DIR] [SEGMENTS] [SECONDS]
# QMX_KEEP_TRACE=FILE keeps the poll trace (and FILE.qmx the window's standard error).
set -eu
build=$(cd "${1:-build}" && pwd)
segments=${2:-2}
limit=${3:-900}
command -v strace > /dev/null || { echo "event-loop-gaps: strace is missing (scripts/install-deps.sh)" >&2; exit 2; }
command -v perl > /dev/null || { echo "event-loop-gaps: perl is missing" >&2; exit 2; }
dir=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

"$build/tools/qmxtool" simulate --link "$dir/sensor" --baud 1382400 --vehicles > /dev/null 2>&1 &
pids="$pids $!"
for i in $(seq 50); do [ -e "$dir/sensor" ] && break; sleep 0.1; done

export HOME="$dir" QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$dir/config"
"$build/app/qmx" --port "$dir/sensor" --baud 1382400 --record "$dir/run" > "$dir/qmx.out" 2>&1 &
qmx=$!
pids="$pids $qmx"
sleep 3 # the window is up and recording
# The main thread's id is the process id: -p without -f follows that thread alone.
strace -tt -T -e trace=poll,ppoll -p "$qmx" -o "$dir/polls.txt" 2> /dev/null &
tracer=$!
pids="$pids $tracer"
# Seconds of the local day (as strace prints them), then the thread's time on a core and its
# time runnable but waiting for one, in nanoseconds.
perl -MTime::HiRes=time,sleep -e '
    $| = 1;
    my $file = shift;
    while (open(my $h, "<", $file)) {
        my $line = <$h>;
        close $h;
        my $now = time;
        my @t = localtime($now);
        my ($run, $wait) = split " ", $line;
        printf "%.4f %s %s\n", $t[2] * 3600 + $t[1] * 60 + $t[0] + $now - int($now), $run, $wait;
        sleep 0.01;
    }' "/proc/$qmx/task/$qmx/schedstat" > "$dir/sched.txt" &
pids="$pids $!"
start=$(date +%s)
cpu_start=$(awk '{ print $14 + $15 }' "/proc/$qmx/stat")
# A segment is packed when the next one is begun: count the entries of the archive.
packed() {
    unzip -Z1 "$dir/run.Zip" 2> /dev/null | grep -cv '\.time$' || true
}
while [ "$(packed)" -lt "$segments" ] && [ $(($(date +%s) - start)) -lt "$limit" ]; do
    kill -0 "$qmx" 2> /dev/null || { echo "event-loop-gaps: the window ended:"; cat "$dir/qmx.out"; exit 1; }
    sleep 2
done
elapsed=$(($(date +%s) - start))
cpu_end=$(awk '{ print $14 + $15 }' "/proc/$qmx/stat")
kill "$tracer" 2> /dev/null || true
wait "$tracer" 2> /dev/null || true
if [ -n "${QMX_KEEP_TRACE:-}" ]; then
    cp "$dir/polls.txt" "$QMX_KEEP_TRACE"
    cp "$dir/qmx.out" "$QMX_KEEP_TRACE.qmx"
    cp "$dir/sched.txt" "$QMX_KEEP_TRACE.sched"
fi
ticks=$(getconf CLK_TCK)
echo "recorded $(packed) segments of 32 MiB in ${elapsed} s"
awk -v ticks="$ticks" -v cpu="$((cpu_end - cpu_start))" -v elapsed="$elapsed" '
    function secs(t,   a) { split(t, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
    # The scheduler figures at or just after time T, in ms: Ran and Waited.
    function sched(t) {
        while (s < samples && at_[s] < t) s++
        Ran = run_[s] / 1e6; Waited = wait_[s] / 1e6
    }
    FNR == NR { at_[samples] = $1; run_[samples] = $2; wait_[samples] = $3; samples++; next }
    /poll\(/ && /<[0-9.]+>$/ {
        t = secs($1)
        match($0, /<[0-9.]+>$/); d = substr($0, RSTART + 1, RLENGTH - 2)
        if (have) {
            gap = (t - last) * 1000
            if (gap > longest) { longest = gap; at = $1 }
            if (gap > 20) over20++
            if (gap > 100) {
                over100++
                s = 0; sched(last); ran0 = Ran; waited0 = Waited; sched(t)
                ran = Ran - ran0; waited = Waited - waited0
                # Working for most of it, or not running for most of it: runnable without a
                # core, or stopped (the tracer itself needs a core to let it go on, and the drawing of Qt
                # waits for its helper threads).
                if (ran >= gap / 2) busy++; else starved++
                if (over100 <= 10)
                    long_gaps = long_gaps sprintf("\n  %.0f ms at %s: ran %.0f ms, runnable but not running %.0f ms, stopped %.0f ms",
                                                  gap, $1, ran, waited, gap - ran - waited)
            }
            n++
        }
        last = t + d; have = 1
    }
    END {
        printf "event loop: %d polls, longest busy gap %.1f ms (at %s), gaps over 20 ms: %d, over 100 ms: %d\n",
               n, longest, at, over20, over100
        if (samples > 1)
            printf "main thread: ran %.1f s, runnable but not running %.1f s; gaps over 100 ms mostly running: %d, mostly not running: %d\n",
                   (run_[samples - 1] - run_[0]) / 1e9, (wait_[samples - 1] - wait_[0]) / 1e9, busy, starved
        if (over100 > 0) printf "the first gaps over 100 ms:%s\n", long_gaps
        printf "window CPU: %.1f %% of a core\n", cpu / ticks / elapsed * 100
        exit over100 > 0
    }' "$dir/sched.txt" "$dir/polls.txt"
