#!/usr/bin/env bash
# Capture benchmark in the namespace lab: a large capture is replayed at top
# speed into the agent's interface (tcpreplay on the switch port facing the
# agent) while the engine's capture path (capture_bench) and tcpdump writing
# to /dev/null capture it side by side. Prints frames per second and drops of
# each, and the engine's peak memory. Needs root and the lab (brought up when
# it is down, and then taken down again); bounded in time.
#   bench/capture/run_bench.sh BUILD_DIR [FRAMES] [HOSTS]   (defaults 1000000 4096)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run_bench.sh BUILD_DIR [FRAMES] [HOSTS]}" && pwd)
frames=${2:-1000000}
hosts=${3:-4096}
kvlab=$top/lab/kvlab
. "$top/lab/topology.sh"
kv_load

bench=$build/bench/capture/capture_bench
[ -x "$bench" ] || cmake --build "$build" --target capture_bench
work=$build/bench-capture
mkdir -p "$work"
replay=$work/replay-$frames-$hosts.pcap
[ -s "$replay" ] || python3 "$top/bench/capture/make_replay.py" "$replay" "$frames" "$hosts"

lab_was_up=1
"$kvlab" status >/dev/null 2>&1 || { lab_was_up=0; "$kvlab" up >/dev/null; }
agent_ns=$(kv_host agent ns)
agent_if=$(kv_host agent if)
switch_ns=$(kv_host sw1 ns)
agent_port=p$(kv_host agent port)

bench_pid="" dump_pid=""
cleanup() {
  for pid in $bench_pid $dump_pid; do kill "$pid" 2>/dev/null || true; done
  [ "$lab_was_up" = 1 ] || "$kvlab" down >/dev/null 2>&1 || true
}
trap cleanup EXIT

# wait_for FILE TEXT SECONDS
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "timed out waiting for '$2' in $1" >&2; cat "$1" >&2; return 1; }
    sleep 0.1
  done
}

ip netns exec "$agent_ns" "$bench" "$agent_if" 198.18.0.0/15 120 >"$work/engine.out" 2>"$work/engine.err" &
bench_pid=$!
wait_for "$work/engine.out" ready 30
ip netns exec "$agent_ns" tcpdump -i "$agent_if" -w /dev/null >"$work/tcpdump.out" 2>"$work/tcpdump.err" &
dump_pid=$!
wait_for "$work/tcpdump.err" "listening on" 30
sleep 0.5

timeout 120 ip netns exec "$switch_ns" tcpreplay --topspeed -i "$agent_port" "$replay" >"$work/tcpreplay.out" 2>&1
sleep 1
kill -INT "$dump_pid"
wait "$dump_pid" || true
dump_pid=""
wait "$bench_pid"
bench_pid=""

value() { sed -n "s/^$1=//p" "$work/engine.out"; }
sent=$(sed -n 's/^Actual: \([0-9]*\) packets.* in \([0-9.]*\) seconds.*/\1/p' "$work/tcpreplay.out")
replay_seconds=$(sed -n 's/^Actual: \([0-9]*\) packets.* in \([0-9.]*\) seconds.*/\2/p' "$work/tcpreplay.out")
dump_captured=$(sed -n 's/^\([0-9]*\) packets captured/\1/p' "$work/tcpdump.err")
dump_dropped=$(sed -n 's/^\([0-9]*\) packets dropped by kernel/\1/p' "$work/tcpdump.err")
rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", n / s; else print "-" }'; }

echo "Replay: $sent frames from $hosts hosts in ${replay_seconds}s ($(rate "$sent" "$replay_seconds") frames/s sent), $(basename "$replay")"
printf '%-34s %16s %16s\n' "" "engine" "tcpdump"
printf '%-34s %16s %16s\n' "frames captured" "$(value frames_captured)" "$dump_captured"
printf '%-34s %16s %16s\n' "dropped by kernel" "$(value kernel_dropped)" "$dump_dropped"
printf '%-34s %16s %16s\n' "dropped at queue bound (20000)" "$(value queue_dropped)" "-"
printf '%-34s %16s %16s\n' "frames/s captured (over replay)" "$(rate "$(value frames_captured)" "$replay_seconds")" \
  "$(rate "$dump_captured" "$replay_seconds")"
printf '%-34s %16s %16s\n' "frames analysed" "$(value frames_analysed)" "-"
printf '%-34s %16s %16s\n' "frames/s analysed (to queue empty)" \
  "$(rate "$(value frames_analysed)" "$(value analysis_seconds)")" "-"
printf '%-34s %16s %16s\n' "packet queue peak" "$(value queue_peak)" "-"
printf '%-34s %16s %16s\n' "devices found" "$(value devices)" "-"
printf '%-34s %16s %16s\n' "peak memory (MiB)" "$(awk -v k="$(value peak_rss_kib)" 'BEGIN { printf "%.1f", k / 1024 }')" "-"
