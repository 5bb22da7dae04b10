#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   tests/packets/fuzz/run.sh [SECONDS_PER_TARGET] [BUILD_DIR]
# Defaults: 30 seconds, build-fuzz. Exit status non-zero when a target finds
# a crash (the reproducer is left in BUILD_DIR/fuzz-artifacts).
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
seconds=${1:-30}
build=${2:-$top/build-fuzz}

cmake -S "$top" -B "$build" -DKELVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 --target fuzz_packet fuzz_dhcp fuzz_cdp fuzz_lldp fuzz_mdns fuzz_ssdp fuzz_dns \
  fuzz_http fuzz_tls fuzz_write_seeds

corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts/
mkdir -p "$corpus" "$artifacts"
"$build/tests/packets/fuzz/fuzz_write_seeds" "$corpus"

status=0
for target in packet dhcp cdp lldp mdns ssdp dns http tls; do
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/tests/packets/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus/$target" 2>"$build/fuzz_$target.log"; then
    echo "fuzz_$target FAILED; see $build/fuzz_$target.log and $artifacts"
    tail -40 "$build/fuzz_$target.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_$target.log" || true
  fi
done
exit $status
