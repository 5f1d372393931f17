#!/bin/sh
# qmxtool info on a recording of 4,000 entries written without summaries (as older versions
# wrote them): a ring of 40 archives of 100 small entries each. Target: at most 2 s.
# usage: bench/info-old-entries.sh BUILD_DIR
set -eu
build=${1:-build}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" <<'PY'
import os, random, sys, zipfile
folder = sys.argv[1]
random.seed(7)
for a in range(40):
    name = "old.Zip" if a == 0 else "old.%03d.Zip" % a
    with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED) as z:
        for s in range(100):
            z.writestr("old.%03d" % s, bytes(random.getrandbits(8) for _ in range(3000)))
PY
start=$(date +%s%N)
"$build/tools/qmxtool" info "$dir/old.Zip" > "$dir/out.txt" || true
end=$(date +%s%N)
echo "info on 4000 entries without summaries: $(echo "$start $end" | awk '{ printf "%.2f", ($2 - $1) / 1e9 }') s, $(tail -1 "$dir/out.txt")"
