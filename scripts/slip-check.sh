#!/bin/bash
# Puts one-line slips into a clean copy of the code, one at a time, builds the tests that cover
# the unit, runs them and says which slips the tests caught and which survived.
#
#   scripts/slip-check.sh [-c COMMIT] [-k] -t TARGET[,TARGET...] [-f GTEST_FILTER] SLIPS_FILE
#
# SLIPS_FILE has one slip a line: FILE LINE SED_EXPRESSION, separated by single spaces, where
# FILE is relative to the top of the tree and the expression is applied to that line only, e.g.
#   publish/MqttPublisher.cpp 193 s/--self->InFlightAcknowledged;/;/
# Blank lines and lines starting with # are skipped. TARGET are test programs of tests/ (such as
# PublishTest); each is run whole, or only the tests GTEST_FILTER selects.
#
# The copy is a separate work tree under /tmp made from COMMIT (default HEAD), with its own build
# folder; your own tree is never touched. It is removed at the end unless -k is given. Building
# uses two jobs. A slip is "caught" when a test fails, "survived" when all pass, "no change" when
# the expression did not change the line, "no build" when the code no longer compiles.
set -u

commit=HEAD
keep=0
targets=""
filter="*"
while getopts "c:kt:f:h" opt; do
    case "$opt" in
    c) commit=$OPTARG ;;
    k) keep=1 ;;
    t) targets=${OPTARG//,/ } ;;
    f) filter=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -ne 1 ] || [ -z "$targets" ]; then
    echo "usage: $0 [-c COMMIT] [-k] -t TARGET[,TARGET...] [-f GTEST_FILTER] SLIPS_FILE" >&2
    exit 2
fi
slips=$(realpath "$1") || exit 2
[ -r "$slips" ] || { echo "cannot read the slips file $1" >&2; exit 2; }
source_tree=$(git rev-parse --show-toplevel) || exit 2
scratch=$(mktemp -d /tmp/slip-check.XXXXXX)
tree="$scratch/tree"
log="$scratch/log"
mkdir -p "$log"

finish() {
    if [ "$keep" = 1 ]; then
        echo "kept: $tree (logs in $log)"
    else
        git -C "$source_tree" worktree remove --force "$tree" 2>/dev/null
        rm -rf "$scratch"
    fi
}
trap finish EXIT

git -C "$source_tree" worktree add --detach "$tree" "$commit" >"$log/worktree" 2>&1 ||
    { echo "cannot make a work tree of $commit:" >&2; cat "$log/worktree" >&2; exit 1; }
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log/configure" 2>&1 ||
    { echo "configuring failed; see $log/configure" >&2; keep=1; exit 1; }

build() { cmake --build "$tree/build" -j2 --target $targets >"$1" 2>&1; }

# Runs every target; prints the failing tests (or "timed out") and returns 1 when any failed.
run_tests() {
    local out=$1 failed=0 t
    : >"$out"
    for t in $targets; do
        (cd "$tree/build/tests" && QT_QPA_PLATFORM=offscreen timeout 900 "./$t" --gtest_filter="$filter") >>"$out" 2>&1
        case $? in
        0) ;;
        124) failed=1; echo "$t timed out" ;;
        *) failed=1 ;;
        esac
    done
    grep -o '^\[  FAILED  \] [A-Za-z0-9_./]*' "$out" | sed 's/^\[  FAILED  \] //' | sort -u | tr '\n' ' '
    return $failed
}

echo "building $targets at $(git -C "$tree" rev-parse --short HEAD) in $tree/build"
build "$log/build-clean" || { echo "the clean tree does not build; see $log/build-clean" >&2; keep=1; exit 1; }
if ! failing=$(run_tests "$log/run-clean"); then
    echo "the tests fail without any slip: $failing (see $log/run-clean)" >&2
    keep=1
    exit 1
fi

caught=0 survived=0 other=0 n=0
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in '' | '#'*) continue ;; esac
    file=${line%% *}
    rest=${line#* }
    number=${rest%% *}
    expression=${rest#* }
    n=$((n + 1))
    label="$file:$number $expression"
    if [ ! -f "$tree/$file" ] || ! [[ "$number" =~ ^[0-9]+$ ]]; then
        echo "slip $n  bad line    $line"
        other=$((other + 1))
        continue
    fi
    before=$(sed -n "${number}p" "$tree/$file")
    if ! sed -i "${number}${expression}" "$tree/$file" 2>"$log/sed-$n"; then
        echo "slip $n  bad sed     $label"
        other=$((other + 1))
        continue
    fi
    after=$(sed -n "${number}p" "$tree/$file")
    if [ "$before" = "$after" ]; then
        result="no change"
        other=$((other + 1))
    elif ! build "$log/build-$n"; then
        result="no build"
        other=$((other + 1))
    elif failing=$(run_tests "$log/run-$n"); then
        result="SURVIVED"
        survived=$((survived + 1))
    else
        result="caught    by ${failing:-a failing run (see $log/run-$n)}"
        caught=$((caught + 1))
    fi
    git -C "$tree" checkout -q -- "$file"
    printf 'slip %d  %-9s %s\n' "$n" "${result%% *}" "$label"
    [ "${result%% *}" = caught ] && echo "        ${result#caught    }"
    [ "$result" = "no build" ] && echo "        (see $log/build-$n)"
done <"$slips"

echo "$n slips: $caught caught, $survived survived, $other not applied or not built"
[ "$survived" -eq 0 ]
