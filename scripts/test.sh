#!/usr/bin/env bash
# Builds everything, then runs the whole test suite, and the serial tests once more under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh

if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMX_SANITIZE=thread \
    -DQMX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build build-tsan -j "$(nproc)" --target SerialPortTest

cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
cd ../build-tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -R '^SerialPortTest\.' --timeout 600
