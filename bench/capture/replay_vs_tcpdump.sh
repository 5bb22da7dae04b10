#!/usr/bin/env bash
# The engine reading a capture file (tollard -r FILE) beside tcpdump reading
# the same file (tcpdump -r FILE -w /dev/null), side by side, RUNS times each;
# prints the frames per second of each and the engine's share of tcpdump's
# rate. The engine's figure is its own: the frames read, decoded and
# analysed over the time of that work (the program also starts, waits for its
# classification service and writes reports, which a file's size does not
# change). tcpdump's is the frames over its whole run, start-up included: it
# has nothing else to do. Goal: at least 1 M frames/s and at least half of
# tcpdump's rate. The best run of each counts (the machine is shared).
# Nothing is sent on any network; no root needed.
#   bench/capture/replay_vs_tcpdump.sh BUILD_DIR [RUNS] [FILE...]
# Default files: the two smart-home captures of the shared data folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: replay_vs_tcpdump.sh BUILD_DIR [RUNS] [FILE...]}" && pwd)
runs=${2:-5}
shift $(( $# >= 2 ? 2 : 1 ))
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  data=$(cd "$top/.." && pwd)/shared/data/smart-home
  files=("$data/home-2023-05-26-a.pcap" "$data/home-2023-05-26-b.pcap")
fi
tollard=$build/engine/tollard
[ -x "$tollard" ] || cmake --build "$build" --target tollard
command -v tcpdump >/dev/null || { echo "replay_vs_tcpdump.sh: tcpdump is not installed (tools/packages/bench.txt)" >&2; exit 1; }

work=$(mktemp -d /tmp/kv-replay-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# No classification service is wanted: a closed loopback port fails at once.
printf 'classification_server=127.0.0.1:1\nlogfile=scanner.log\nenable_cli=false\n' > "$work/scanner.conf"

now_ns() { date +%s%N; }
best() { sort -g | tail -1; }

printf '%-28s %8s %16s %16s %8s  %s\n' file frames "tollard -r f/s" "tcpdump -r f/s" share goal
for file in "${files[@]}"; do
  [ -r "$file" ] || { echo "replay_vs_tcpdump.sh: cannot read $file" >&2; exit 1; }
  frames=$(tcpdump -r "$file" 2>/dev/null | wc -l)
  engine_rates=() dump_rates=()
  for (( run = 0; run < runs; ++run )); do
    line=$(cd "$work" && timeout 120 "$tollard" -c "$work/scanner.conf" -r "$file" 2>/dev/null |
      grep -E 'frames; read, decoded and analysed in' || true)
    [[ $line =~ in\ ([0-9]+)\ frames.*:\ ([0-9]+)\ frames\ per\ second ]] ||
      { echo "replay_vs_tcpdump.sh: no rate from tollard -r $file" >&2; exit 1; }
    (( BASH_REMATCH[1] == frames )) ||
      echo "note: tollard read ${BASH_REMATCH[1]} frames of $file, tcpdump $frames" >&2
    engine_rates+=("${BASH_REMATCH[2]}")
    start=$(now_ns)
    timeout 120 tcpdump -r "$file" -w /dev/null 2>/dev/null
    end=$(now_ns)
    dump_rates+=("$(awk -v f="$frames" -v ns=$((end - start)) 'BEGIN { printf "%.0f", f / (ns / 1e9) }')")
  done
  engine=$(printf '%s\n' "${engine_rates[@]}" | best)
  dump=$(printf '%s\n' "${dump_rates[@]}" | best)
  awk -v name="$(basename "$file")" -v frames="$frames" -v e="$engine" -v d="$dump" 'BEGIN {
    share = d > 0 ? e / d : 0
    goal = (e >= 1000000 && share >= 0.5) ? "met" : "not met"
    printf "%-28s %8d %16.0f %16.0f %7.0f%%  %s\n", name, frames, e, d, share * 100, goal }'
done
