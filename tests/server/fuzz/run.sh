#!/usr/bin/env bash
# Builds the service's libFuzzer target with clang and runs it for a bounded
# time on the seed requests (tests/server/fuzz/seeds) and what it finds.
#   tests/server/fuzz/run.sh [SECONDS] [BUILD_DIR] [EXTRA libFuzzer OPTIONS...]
# Defaults: 30 seconds, build-fuzz. Exit status non-zero when the target finds
# a crash (the reproducer is left in BUILD_DIR/fuzz-artifacts).
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
seconds=${1:-30}
build=${2:-$top/build-fuzz}
shift $(( $# > 2 ? 2 : $# ))

cmake -S "$top" -B "$build" -DKELVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 --target fuzz_service

corpus=$build/fuzz-corpus/service
artifacts=$build/fuzz-artifacts/
mkdir -p "$corpus" "$artifacts"
cp -n "$top"/tests/server/fuzz/seeds/* "$corpus"/

echo "== fuzz_service for ${seconds}s"
# The service's own limits keep an input to a few MB and a second of CPU.
if ! "$build/tests/server/fuzz/fuzz_service" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts" "$@" "$corpus" 2>"$build/fuzz_service.log"; then
  echo "fuzz_service FAILED; see $build/fuzz_service.log and $artifacts"
  tail -40 "$build/fuzz_service.log"
  exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_service.log" || true
