#!/usr/bin/env bash
# Scale benchmark, offline: for each N, a capture of N devices of one flat
# segment (make_devices.py) is read by `tollard -r` with the bundled service
# classifying over HTTPS on loopback. Prints, per N: the engine's peak RSS and
# RSS per device beyond its empty size, CPU seconds, frames per second,
# classification requests answered and their rate, and the time to write
# every report. Loopback only; bounded in time (each run at most 20 min).
#   bench/scale/run_bench.sh BUILD_DIR [N...]   (default N: 1000 5000 20000)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run_bench.sh BUILD_DIR [N...]}" && pwd)
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 5000 20000)

tollard=$build/engine/tollard
service=$build/server/kelvane-classifyd
for program in "$tollard" "$service"; do
  [ -x "$program" ] || { echo "missing $program (cmake --build $build --target tollard kelvane-classifyd)" >&2; exit 2; }
done
[ -s "$top/certs/server.pem" ] || bash "$top/tools/setup.d/certs.sh" >/dev/null

work=$(mktemp -d /tmp/kelvane-scale-XXXXXX)
service_pid=""
cleanup() {
  [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

"$service" --cert "$top/certs/server.pem" --key "$top/certs/server.key" --https-port 0 --no-http \
  --db "$work/service.db" >"$work/service.log" 2>&1 &
service_pid=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/^kelvane-classifyd: HTTPS on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/service.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }

# run_engine DIR CAPTURE: reads the capture, leaves /usr/bin/time's figures in DIR/time.txt.
run_engine() {
  local dir=$1 capture=$2
  mkdir -p "$dir"
  cp "$top/certs/RootCert.pem" "$dir/"
  printf 'home_net=198.18.0.0/16\nclassification_server=localhost:%s\nlogfile=scanner.log\n' "$port" >"$dir/scanner.conf"
  (cd "$dir" && timeout 1200 /usr/bin/time -f '%M %U %S %e' -o time.txt "$tollard" -c scanner.conf -r "$capture" \
    >stdout.txt 2>stderr.txt)
}

python3 "$top/bench/scale/make_devices.py" "$work/empty.pcap" 1 0 >/dev/null
run_engine "$work/empty" "$work/empty.pcap"
read -r empty_rss _ <"$work/empty/time.txt"
echo "empty engine (1 device): peak RSS $empty_rss KiB"
printf '%8s %10s %12s %10s %8s %12s %8s %10s %8s %10s\n' devices frames peak_RSS_KiB KiB/device CPU_s frames/s asked classified asked/s reports_s
for n in "${sizes[@]}"; do
  capture=$work/devices-$n.pcap
  python3 "$top/bench/scale/make_devices.py" "$capture" "$n" >/dev/null
  run_engine "$work/run-$n" "$capture"
  read -r rss user system elapsed <"$work/run-$n/time.txt"
  summary=$(grep -E 'devices in [0-9]+ frames' "$work/run-$n/stdout.txt" || true)
  frames=$(sed -n 's/.* devices in \([0-9]*\) frames.*/\1/p' <<<"$summary")
  rate=$(sed -n 's/.*: \([0-9]*\) frames per second.*/\1/p' <<<"$summary")
  reports=$(sed -n 's/^Reports written in \([0-9.]*\) s.*/\1/p' "$work/run-$n/stdout.txt")
  asked=$(grep -c -- '-- Classifying ' "$work/run-$n/scanner.log" || true)
  classified=$(grep -c '"classifications":\[{' "$work/run-$n/output/devices.jsonl" || true)
  awk -v n="$n" -v frames="$frames" -v rss="$rss" -v empty="$empty_rss" -v user="$user" -v sys="$system" \
    -v rate="$rate" -v asked="$asked" -v classified="$classified" -v elapsed="$elapsed" -v reports="${reports:--}" \
    'BEGIN { printf "%8d %10d %12d %10.2f %8.2f %12d %8d %10d %8.0f %10s\n", n, frames, rss, (rss - empty) / n,
             user + sys, rate, asked, classified, asked / (elapsed > 0 ? elapsed : 1), reports }'
done
