#!/usr/bin/env bash
# Builds the service's libFuzzer targets with clang and runs each for a
# bounded time on its seeds and what it finds:
#   fuzz_service  the request path (seeds: tests/server/fuzz/seeds)
#   fuzz_framing  the HTTP framing against gSOAP's reading (seeds: framing-seeds)
#   tests/server/fuzz/run.sh [SECONDS] [BUILD_DIR] [EXTRA libFuzzer OPTIONS...]
# Defaults: 30 seconds per target, build-fuzz. Exit status non-zero when a
# target finds a crash (the reproducer is left in BUILD_DIR/fuzz-artifacts).
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
seconds=${1:-30}
build=${2:-$top/build-fuzz}
shift $(( $# > 2 ? 2 : $# ))

cmake -S "$top" -B "$build" -DKELVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 --target fuzz_service fuzz_framing

artifacts=$build/fuzz-artifacts/
mkdir -p "$artifacts"
status=0
# target, seed folder, longest input: the service's own limits keep an input
# to a few MB and a second of CPU; heads are at most 64 KiB.
for run in "service seeds 65536" "framing framing-seeds 16384"; do
  read -r name seeds maxlen <<<"$run"
  corpus=$build/fuzz-corpus/$name
  mkdir -p "$corpus"
  cp -n "$top"/tests/server/fuzz/"$seeds"/* "$corpus"/
  echo "== fuzz_$name for ${seconds}s"
  if ! "$build/tests/server/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$maxlen" -print_final_stats=1 -artifact_prefix="$artifacts" "$@" "$corpus" \
      2>"$build/fuzz_$name.log"; then
    echo "fuzz_$name FAILED; see $build/fuzz_$name.log and $artifacts"
    tail -40 "$build/fuzz_$name.log"
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_$name.log" || true
done
exit $status
