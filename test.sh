#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test:
#   0. the formatting check (every C++ source follows .clang-format),
#   1. the plain build with all tests (tests labelled "lab" need root: they build
#      network namespaces of their own),
#   2. an ASan+UBSan build running the tests labelled "unit" and
#      "concurrency", and the engine in one lab test,
#   3. a TSan build running the tests labelled "concurrency", and the engine
#      in one lab test,
#   4. the fuzz targets of the frame, DHCP and CDP decoders and of the
#      classification service's request path and HTTP framing, each for a
#      bounded time.
# Each stage's duration is printed at the end, also when a stage fails.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

durations=()
print_durations() {
  local status=$?
  echo "== stage durations"
  local line
  for line in "${durations[@]}"; do echo "  $line"; done
  echo "  total: $((SECONDS / 60)) min $((SECONDS % 60)) s"
  return $status
}
trap print_durations EXIT

# stage NAME COMMAND...: runs COMMAND and keeps how long it took.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  durations+=("$(printf '%-24s %3d min %2d s%s' "$name" $((took / 60)) $((took % 60)) \
    "$([ $status -eq 0 ] || echo ' FAILED')")")
  return $status
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

stage "setup and build" tools/setup.sh build
stage "formatting" tools/check_format.sh
stage "tests" bash -c "cd build && ctest --output-on-failure -j$jobs"
stage "ASan+UBSan build" tools/setup.sh build-asan address unit_tests concurrency_tests tollard
stage "ASan+UBSan unit+concurrency" bash -c "cd build-asan && ctest --output-on-failure -j$jobs -L 'unit|concurrency' -LE lab"
# The lab tests judge the engine's end by its exit status and its error
# output, so a sanitizer report (which aborts the engine) fails them.
stage "ASan+UBSan engine in lab" bash -c "cd build-asan && ctest --output-on-failure -R '^lab\.engine\.schedules\$'"
stage "TSan build" tools/setup.sh build-tsan thread concurrency_tests tollard
stage "TSan concurrency tests" bash -c "cd build-tsan && ctest --output-on-failure -j$jobs -L concurrency -LE lab"
stage "TSan engine in lab" bash -c "cd build-tsan && ctest --output-on-failure -R '^lab\.capture\.passive_discovery\$'"
stage "fuzzing" tests/packets/fuzz/run.sh "${FUZZ_SECONDS:-30}" build-fuzz
stage "fuzzing the service" tests/server/fuzz/run.sh "${FUZZ_SECONDS:-30}" build-fuzz
echo "All tests passed."
