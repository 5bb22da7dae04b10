#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test:
#   1. the plain build with all tests (tests labelled "lab" need root: they build
#      network namespaces of their own),
#   2. an ASan+UBSan build running the unit tests,
#   3. a TSan build running the tests labelled "concurrency",
#   4. the fuzz targets of the frame, DHCP and CDP decoders, each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

tools/setup.sh build
(cd build && ctest --output-on-failure -j"$jobs")

tools/setup.sh build-asan address unit_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$jobs" -L unit)

tools/setup.sh build-tsan thread concurrency_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd build-tsan && ctest --output-on-failure -j"$jobs" -L concurrency)
tests/packets/fuzz/run.sh "${FUZZ_SECONDS:-30}" build-fuzz
echo "All tests passed."
