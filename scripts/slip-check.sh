#!/bin/bash
# Puts one-line slips into a clean copy of the code, one at a time, builds the tests that cover
# the unit, runs them and says which slips the tests caught and which survived.
#
#   scripts/slip-check.sh [-c COMMIT] [-k] [-t TARGET[,TARGET...]] [-f GTEST_FILTER] SLIPS_FILE
#
# SLIPS_FILE has one slip a line: FILE LINE SED_EXPRESSION, separated by single spaces, where
# FILE is relative to the top of the tree and the expression is applied to that line only, e.g.
#   publish/MqttPublisher.cpp 259 s/--self->InFlightAcknowledged;/;/
# A line "@tests TARGET[,TARGET...] [GTEST_FILTER]" names the tests of the slips after it (the
# test programs of tests/, such as PublishTest, each run whole or only where the filter selects);
# -t and -f name them for the slips before any such line. Blank lines and lines starting with #
# are skipped.
#
# The copy is a separate work tree under /tmp made from COMMIT (default HEAD), with its own build
# folder; your own tree is never touched. It is removed at the end unless -k is given. Building
# uses two jobs. Every set of tests named is first built and run without a slip: they must pass.
# A slip is then "caught" when a test fails, "SURVIVED" when all pass, "no change" when the
# expression did not change the line, "no build" when the code no longer compiles. The exit
# status is 1 when a slip survived.
set -u

commit=HEAD
keep=0
first_targets=""
first_filter="*"
while getopts "c:kt:f:h" opt; do
    case "$opt" in
    c) commit=$OPTARG ;;
    k) keep=1 ;;
    t) first_targets=${OPTARG//,/ } ;;
    f) first_filter=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -ne 1 ]; then
    echo "usage: $0 [-c COMMIT] [-k] [-t TARGET[,TARGET...]] [-f GTEST_FILTER] SLIPS_FILE" >&2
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

# The tests named for the slips: "TARGETS|FILTER", once each, in order.
groups=()
add_group() {
    local g
    [ -n "$1" ] || return 0
    for g in "${groups[@]+"${groups[@]}"}"; do [ "$g" = "$1|$2" ] && return 0; done
    groups+=("$1|$2")
}
add_group "$first_targets" "$first_filter"
while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" == "@tests "* ]]; then
        read -r _ names filter_given <<<"$line"
        add_group "${names//,/ }" "${filter_given:-*}"
    fi
done <"$slips"
[ ${#groups[@]} -gt 0 ] || { echo "no tests named: give -t or an @tests line" >&2; exit 2; }

git -C "$source_tree" worktree add --detach "$tree" "$commit" >"$log/worktree" 2>&1 ||
    { echo "cannot make a work tree of $commit:" >&2; cat "$log/worktree" >&2; exit 1; }
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log/configure" 2>&1 ||
    { echo "configuring failed; see $log/configure" >&2; keep=1; exit 1; }

# Builds TARGETS into the scratch build folder (qmxtool too: many tests run it).
build() { cmake --build "$tree/build" -j2 --target $2 qmxtool >"$1" 2>&1; }

# Runs TARGETS with FILTER; prints the failing tests (or which timed out) and returns 1 when any
# failed.
run_tests() {
    local out=$1 targets=$2 filter=$3 failed=0 t
    : >"$out"
    for t in $targets; do
        (cd "$tree/build/tests" && QT_QPA_PLATFORM=offscreen timeout 900 "./$t" --gtest_filter="$filter") >>"$out" 2>&1
        case $? in
        0) ;;
        124) failed=1; printf '%s timed out ' "$t" ;;
        *) failed=1 ;;
        esac
    done
    grep -o '^\[  FAILED  \] [A-Za-z0-9_/]*\.[A-Za-z0-9_./]*' "$out" | sed 's/^\[  FAILED  \] //' | sort -u | tr '\n' ' '
    return $failed
}

echo "slips of $1 at $(git -C "$tree" rev-parse --short HEAD), built in $tree/build"
k=0
for g in "${groups[@]}"; do
    k=$((k + 1))
    build "$log/build-clean-$k" "${g%%|*}" ||
        { echo "${g%%|*} do not build without a slip; see $log/build-clean-$k" >&2; keep=1; exit 1; }
    if ! failing=$(run_tests "$log/run-clean-$k" "${g%%|*}" "${g#*|}"); then
        echo "${g%%|*} fail without a slip: $failing(see $log/run-clean-$k)" >&2
        keep=1
        exit 1
    fi
done

targets=$first_targets
filter=$first_filter
caught=0 survived=0 other=0 n=0
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in '' | '#'*) continue ;; esac
    if [[ "$line" == "@tests "* ]]; then
        read -r _ names filter_given <<<"$line"
        targets=${names//,/ }
        filter=${filter_given:-*}
        continue
    fi
    file=${line%% *}
    rest=${line#* }
    number=${rest%% *}
    expression=${rest#* }
    n=$((n + 1))
    label="$file:$number $expression"
    if [ -z "$targets" ] || [ ! -f "$tree/$file" ] || ! [[ "$number" =~ ^[0-9]+$ ]]; then
        printf 'slip %-3d %-10s %s\n' "$n" "bad line" "$line"
        other=$((other + 1))
        continue
    fi
    before=$(sed -n "${number}p" "$tree/$file")
    if ! sed -i "${number}${expression}" "$tree/$file" 2>"$log/sed-$n"; then
        printf 'slip %-3d %-10s %s\n' "$n" "bad sed" "$label"
        other=$((other + 1))
        continue
    fi
    after=$(sed -n "${number}p" "$tree/$file")
    detail=""
    if [ "$before" = "$after" ]; then
        result="no change"
        other=$((other + 1))
    elif ! build "$log/build-$n" "$targets"; then
        result="no build"
        detail="see $log/build-$n"
        other=$((other + 1))
    elif failing=$(run_tests "$log/run-$n" "$targets" "$filter"); then
        result="SURVIVED"
        detail="$targets passed"
        survived=$((survived + 1))
    else
        result="caught"
        detail="by ${failing:-a failing run (see $log/run-$n)}"
        caught=$((caught + 1))
    fi
    git -C "$tree" checkout -q -- "$file"
    printf 'slip %-3d %-10s %s\n' "$n" "$result" "$label"
    [ -n "$detail" ] && printf '         %s\n' "$detail"
done <"$slips"

echo "$n slips: $caught caught, $survived survived, $other not applied or not built"
[ "$survived" -eq 0 ]
