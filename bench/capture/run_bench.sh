#!/usr/bin/env bash
# Capture benchmark on a veth pair of its own: a large capture is replayed at
# top speed from one network namespace into the other, where the engine's
# capture path (capture_bench) and tcpdump writing to /dev/null capture it
# side by side. Prints frames per second and drops of each, and the engine's
# peak memory; then the engine's offline analysis rate over the same file
# (decode and analysis only, no wire), the limit of the engine itself.
#
# The two namespaces (kvb-replay, kvb-capture) are made here and removed on
# exit; nothing is routed out of them and the addresses are in 198.18.0.0/15.
# They are apart from the project's namespace lab, which is not touched.
# Needs root; bounded in time.
#   bench/capture/run_bench.sh BUILD_DIR [FRAMES] [HOSTS] [RUNS]   (defaults 1000000 4096 1)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run_bench.sh BUILD_DIR [FRAMES] [HOSTS] [RUNS]}" && pwd)
frames=${2:-1000000}
hosts=${3:-4096}
runs=${4:-1}
[ "$(id -u)" -eq 0 ] || { echo "run_bench.sh: needs root (network namespaces)" >&2; exit 1; }

replay_ns=kvb-replay
capture_ns=kvb-capture
replay_if=kvb-r0
capture_if=kvb-c0
capture_address=198.18.1.10/24  # the agent's address the replayed frames are sent to
replay_address=198.18.1.1/24

bench=$build/bench/capture/capture_bench
[ -x "$bench" ] || cmake --build "$build" --target capture_bench
work=$build/bench-capture
mkdir -p "$work"
replay=$work/replay-$frames-$hosts.pcap
[ -s "$replay" ] || /usr/bin/python3 "$top/bench/capture/make_replay.py" "$replay" "$frames" "$hosts"

bench_pid="" dump_pid=""
cleanup() {
  for pid in $bench_pid $dump_pid; do kill "$pid" 2>/dev/null || true; done
  for ns in $replay_ns $capture_ns; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two namespaces, one veth between them made inside them (nothing appears in
# the machine's own namespace), no IPv6 (quiet), no routes but the link's.
make_namespaces() {
  cleanup
  ip netns add "$replay_ns"
  ip netns add "$capture_ns"
  ip link add "$replay_if" netns "$replay_ns" type veth peer name "$capture_if" netns "$capture_ns"
  local ns
  for ns in $replay_ns $capture_ns; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip -n "$ns" link set lo up
  done
  ip -n "$replay_ns" addr add "$replay_address" dev "$replay_if"
  ip -n "$capture_ns" addr add "$capture_address" dev "$capture_if"
  ip -n "$replay_ns" link set "$replay_if" up
  ip -n "$capture_ns" link set "$capture_if" up
  if ip -n "$capture_ns" route show | grep -q default; then
    echo "run_bench.sh: unexpected default route in $capture_ns" >&2
    exit 1
  fi
}

# wait_for FILE TEXT SECONDS
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "timed out waiting for '$2' in $1" >&2; cat "$1" >&2; return 1; }
    sleep 0.1
  done
}

rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", n / s; else print "-" }'; }

run_once() {
  local run=$1 out=$work/engine-$1.out
  make_namespaces
  ip netns exec "$capture_ns" "$bench" "$capture_if" 198.18.0.0/15 120 >"$out" 2>"$work/engine-$run.err" &
  bench_pid=$!
  wait_for "$out" ready 30
  ip netns exec "$capture_ns" tcpdump -n -i "$capture_if" -w /dev/null >"$work/tcpdump-$run.out" \
    2>"$work/tcpdump-$run.err" &
  dump_pid=$!
  wait_for "$work/tcpdump-$run.err" "listening on" 30
  sleep 0.5

  timeout 120 ip netns exec "$replay_ns" tcpreplay --topspeed -i "$replay_if" "$replay" \
    >"$work/tcpreplay-$run.out" 2>&1
  sleep 1
  kill -INT "$dump_pid"
  wait "$dump_pid" || true
  dump_pid=""
  wait "$bench_pid"
  bench_pid=""

  value() { sed -n "s/^$1=//p" "$out"; }
  local actual sent replay_seconds dump_captured dump_dropped
  actual='^Actual: \([0-9]*\) packets.* in \([0-9.]*\) seconds.*'
  sent=$(sed -n "s/$actual/\1/p" "$work/tcpreplay-$run.out")
  replay_seconds=$(sed -n "s/$actual/\2/p" "$work/tcpreplay-$run.out")
  dump_captured=$(sed -n 's/^\([0-9]*\) packets captured/\1/p' "$work/tcpdump-$run.err")
  dump_dropped=$(sed -n 's/^\([0-9]*\) packets dropped by kernel/\1/p' "$work/tcpdump-$run.err")

  echo "Run $run: $sent frames from $hosts hosts in ${replay_seconds}s" \
    "($(rate "$sent" "$replay_seconds") frames/s sent), $(basename "$replay"); load: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-34s %16s %16s\n' "" "engine" "tcpdump"
  printf '%-34s %16s %16s\n' "frames captured" "$(value frames_captured)" "$dump_captured"
  printf '%-34s %16s %16s\n' "dropped by kernel" "$(value kernel_dropped)" "$dump_dropped"
  printf '%-34s %16s %16s\n' "dropped at queue bound ($(value queue_bound))" "$(value queue_dropped)" "-"
  printf '%-34s %16s %16s\n' "frames/s captured (over replay)" "$(rate "$(value frames_captured)" "$replay_seconds")" \
    "$(rate "$dump_captured" "$replay_seconds")"
  printf '%-34s %16s %16s\n' "frames analysed" "$(value frames_analysed)" "-"
  printf '%-34s %16s %16s\n' "frames/s analysed (to queue empty)" \
    "$(rate "$(value frames_analysed)" "$(value analysis_seconds)")" "-"
  printf '%-34s %16s %16s\n' "packet queue peak" "$(value queue_peak)" "-"
  printf '%-34s %16s %16s\n' "devices found" "$(value devices)" "-"
  printf '%-34s %16s %16s\n' "peak memory (MiB)" "$(awk -v k="$(value peak_rss_kib)" 'BEGIN { printf "%.1f", k / 1024 }')" "-"
  cleanup
}

# How late a frame reaches a probe's queue on a quiet interface: 40 frames
# sent ten a second, after the kernel's capture time stamp.
latency_once() {
  local out=$work/latency.out few=$work/replay-40.pcap
  [ -s "$few" ] || tcpdump -r "$replay" -c 40 -w "$few" 2>/dev/null
  make_namespaces
  ip netns exec "$capture_ns" "$bench" --latency "$capture_if" 40 30 >"$out" 2>"$work/latency.err" &
  bench_pid=$!
  wait_for "$out" ready 30
  sleep 0.5
  timeout 30 ip netns exec "$replay_ns" tcpreplay --pps=10 -i "$replay_if" "$few" >/dev/null 2>&1
  wait "$bench_pid" || true
  bench_pid=""
  value() { sed -n "s/^$1=//p" "$out"; }
  echo "Latency on a quiet interface: $(value latency_frames) frames, median $(value latency_median_ms) ms," \
    "max $(value latency_max_ms) ms from the kernel's time stamp to a probe's queue"
  cleanup
}

for run in $(seq 1 "$runs"); do
  run_once "$run"
done
latency_once

# The engine alone: the same file decoded and analysed as fast as it goes.
offline=$work/offline.out
timeout 300 "$bench" --offline "$replay" 198.18.0.0/15 198.18.1.10/24 >"$offline"
offline_value() { sed -n "s/^$1=//p" "$offline"; }
echo "Offline (no wire): $(offline_value frames_analysed) frames decoded and analysed in" \
  "$(offline_value analysis_seconds)s: $(rate "$(offline_value frames_analysed)" "$(offline_value analysis_seconds)")" \
  "frames/s; $(offline_value devices) devices"
