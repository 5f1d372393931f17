#!/usr/bin/env bash
# Builds everything and runs the whole test suite; then builds the Debian package and checks what
# it installs; then the serial tests under ThreadSanitizer, the whole suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, and each fuzz target for a few seconds on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
jobs=$(nproc)

configure() { # folder, then cmake options
  local dir=$1
  shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== package: build the .deb, unpack it, run what it installed"
./scripts/check-package.sh build

echo "== serial tests under ThreadSanitizer"
configure build-tsan -DQMX_SANITIZE=thread -DQMX_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target SerialPortTest
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -R '^(SerialPortTest|PortReconnect|PortLockFile|PortWithoutRoot)' --timeout 600)

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure build-asan -DQMX_SANITIZE=address,undefined -DQMX_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --output-on-failure -j "$jobs" --timeout 900)

echo "== fuzz targets, briefly"
CC=clang CXX=clang++ configure build-fuzz -DQMX_FUZZ=ON -DQMX_SANITIZE=address,undefined \
  -DQMX_BUILD_TESTS=OFF -DQMX_BUILD_BENCH=OFF
targets=$(ls fuzz/corpus)
cmake --build build-fuzz -j "$jobs" --target $targets
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$scratch/$target"
  ./build-fuzz/fuzz/"$target" -max_total_time=8 -max_len=4096 -artifact_prefix="$scratch/$target-" \
    "$scratch/$target" "$corpus" >"$scratch/$target.log" 2>&1 ||
    { tail -40 "$scratch/$target.log"; echo "fuzz target $target failed"; exit 1; }
  echo "$target: $(grep -o 'Done [0-9]* runs' "$scratch/$target.log" || echo ran)"
done
