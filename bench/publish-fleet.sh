#!/bin/sh
# A site PC's fleet: 20 simulated sensors at 115,200 baud, each captured by its own qmxtool, first
# without publishing, then each publishing to one local broker (with one subscriber taking
# everything). Reports every capture's CPU time (user + system) in both runs, the publishing
# share, the broker's CPU and what arrived; fails when a recorded byte is missing or a message
# could not be published.
# usage: bench/publish-fleet.sh [BUILD_DIR] [SECONDS] [SENSORS]
set -eu
build=$(cd "${1:-build}" && pwd)
seconds=${2:-30}
sensors=${3:-20}
dir=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    [ "$(id -u)" = 0 ] && echo "user root"
} > "$dir/broker.conf"
/usr/sbin/mosquitto -c "$dir/broker.conf" > "$dir/broker.log" 2>&1 &
broker=$!
pids="$pids $broker"
for i in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
    sleep 0.1
done
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'fleet/#' -v > "$dir/arrived.txt" &
pids="$pids $!"

for i in $(seq "$sensors"); do
    "$build/tools/qmxtool" simulate --link "$dir/sensor$i" --baud 115200 --vehicles --seed "$i" > /dev/null 2>&1 &
    pids="$pids $!"
done
sleep 1

# run LABEL [capture options...]: all captures at once, each timed on its own.
run() {
    label=$1
    for i in $(seq "$sensors"); do
        set --
        [ "$label" = published ] && set -- --publish "mqtt://127.0.0.1:$port/fleet/site1/sensor$i"
        /usr/bin/time -f "%U %S" -o "$dir/$label.$i.time" "$build/tools/qmxtool" capture --port "$dir/sensor$i" \
            --baud 115200 --out "$dir/$label-$i" --seconds "$seconds" "$@" \
            > "$dir/$label.$i.out" 2> "$dir/$label.$i.err" &
        eval "cap$i=\$!"
    done
    failed=0
    for i in $(seq "$sensors"); do
        eval "wait \$cap$i" || { echo "capture $label $i failed:"; cat "$dir/$label.$i.err"; failed=1; }
        # Every received byte recorded: "received N bytes, recorded N bytes".
        awk '/^received/ { if ($2 != $5) { print "bytes lost: " $0; exit 1 } }' "$dir/$label.$i.out" || failed=1
    done
    [ "$failed" = 0 ] || exit 1
}

cpu() { # LABEL -> total CPU seconds of its captures
    cat "$dir/$1".*.time | awk '{ s += $1 + $2 } END { printf "%.2f", s }'
}
broker_cpu() {
    awk '{ printf "%.2f", ($14 + $15) / '"$(getconf CLK_TCK)"' }' "/proc/$broker/stat"
}

run plain
plain=$(cpu plain)
before=$(broker_cpu)
run published
published=$(cpu published)
after=$(broker_cpu)
sleep 1

received=$(cat "$dir"/published.*.out | awk '/^received/ { s += $2 } END { print s }')
lines=$(grep -c 'Z,[0-9]' "$dir/arrived.txt" || true)
echo "sensors: $sensors at 115200 baud for $seconds s; received $received bytes in all, every byte recorded"
echo "capture CPU without publishing: $plain s in all, $(echo "$plain $sensors" | awk '{ printf "%.3f", $1 / $2 }') s a capture"
echo "capture CPU with publishing:    $published s in all, $(echo "$published $sensors" | awk '{ printf "%.3f", $1 / $2 }') s a capture"
echo "publishing's share: $(echo "$published $plain" | awk '{ printf "%.2f", ($1 - $2) / $2 }') x the capture's own"
echo "broker CPU while publishing: $(echo "$after $before" | awk '{ printf "%.2f", $1 - $2 }') s"
echo "record lines that arrived at the subscriber: $lines"
if grep -l "could not publish" "$dir"/published.*.err; then exit 1; fi
