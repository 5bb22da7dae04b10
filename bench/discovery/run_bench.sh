#!/usr/bin/env bash
# Discovery benchmark on the namespace lab, side by side in one run:
#   - time until every host of the local /24 is known: the engine (its
#     "New device" lines), arp-scan --localnet, nmap -sn;
#   - the engine's wall time per device for its whole scan plan (from the
#     device's announcement to "Analyzing", logged when its last scan ends).
# Usage: bench/discovery/run_bench.sh TOLLARD [PLAN_SECONDS]
# Needs root. Brings the lab up when it is down and takes it down again.
set -uo pipefail

TOLLARD=${1:?usage: run_bench.sh TOLLARD [PLAN_SECONDS]}
TOLLARD=$(readlink -f "$TOLLARD")
PLAN_SECONDS=${2:-300}   # bound of the engine run
KVLAB=$(cd "$(dirname "$0")/../../lab" && pwd)/kvlab
WORK=$(mktemp -d /tmp/kv-discovery-bench-XXXXXX)
brought_up=0

cleanup() {
  [[ -n ${engine_pid:-} ]] && kill "$engine_pid" 2>/dev/null
  wait 2>/dev/null
  (( brought_up )) && "$KVLAB" down >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! "$KVLAB" status >/dev/null 2>&1; then
  "$KVLAB" up >/dev/null 2>&1 || { echo "lab did not come up"; exit 1; }
  brought_up=1
fi

iface=$("$KVLAB" get host.agent.if)
local_net=$("$KVLAB" get local_net)
agent=$("$KVLAB" get agent)
declare -A ip_of
for host in $("$KVLAB" get local_hosts); do
  [[ $host == "$agent" ]] && continue
  ip_of[$host]=$("$KVLAB" get "host.$host.ip")
done
remote_ips=()
for host in $("$KVLAB" get remote_hosts); do remote_ips+=("$("$KVLAB" get "host.$host.ip")"); done
local_count=${#ip_of[@]}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Counts how many of the local hosts an output names.
found_in() {
  local text=$1 n=0
  for ip in "${ip_of[@]}"; do grep -qE "(^|[^0-9.])${ip//./\\.}([^0-9]|$)" <<<"$text" && n=$((n + 1)); done
  echo "$n"
}

# Each tool starts with the neighbour cache of the agent emptied, so every
# one of them has to find the hosts itself.
flush() { "$KVLAB" exec ip neigh flush dev "$iface" >/dev/null 2>&1; }

flush
start=$(now)
arp_out=$("$KVLAB" exec arp-scan --interface="$iface" --localnet --quiet 2>/dev/null)
arp_time=$(elapsed "$start" "$(now)")
arp_found=$(found_in "$arp_out")

flush
start=$(now)
nmap_out=$("$KVLAB" exec nmap -sn -n "$local_net" 2>/dev/null)
nmap_time=$(elapsed "$start" "$(now)")
nmap_found=$(found_in "$nmap_out")

# The engine: sweeps on, every scan of the plan, classification service absent.
flush
cat > "$WORK/scanner.conf" <<CONF
iface=$iface
home_net=$local_net,$("$KVLAB" get remote_net)
logfile=$WORK/scanner.log
debug=0x8
CONF
cd "$WORK" || exit 1
start=$(now)
"$KVLAB" exec timeout -s TERM "$PLAN_SECONDS" "$TOLLARD" -c "$WORK/scanner.conf" >"$WORK/stdout.txt" 2>&1 </dev/null &
engine_pid=$!

declare -A announced=() analysed=()
engine_found=0
all_hosts=("${ip_of[@]}" "${remote_ips[@]}")
while kill -0 "$engine_pid" 2>/dev/null; do
  t=$(now)
  log=$(cat "$WORK/scanner.log" 2>/dev/null)
  for ip in "${all_hosts[@]}"; do
    [[ -z ${announced[$ip]:-} ]] && grep -qF "New device: $ip (" <<<"$log" && announced[$ip]=$t
    [[ -z ${analysed[$ip]:-} ]] && grep -qF "Analyzing $ip" <<<"$log" && analysed[$ip]=$t
  done
  n=0
  for ip in "${ip_of[@]}"; do [[ -n ${announced[$ip]:-} ]] && n=$((n + 1)); done
  if (( n == local_count )) && [[ -z ${engine_time:-} ]]; then engine_time=$(elapsed "$start" "$t"); fi
  engine_found=$n
  (( ${#analysed[@]} == ${#all_hosts[@]} )) && break
  sleep 0.1
done
kill -TERM "$engine_pid" 2>/dev/null
wait "$engine_pid" 2>/dev/null
engine_pid=

echo "Discovery of the local /24 ($local_count hosts besides the agent), lab $local_net:"
printf '  %-34s %8s s   %2d/%d hosts\n' "engine (start to last New device)" "${engine_time:-n/a}" "$engine_found" "$local_count"
printf '  %-34s %8s s   %2d/%d hosts\n' "arp-scan --localnet" "$arp_time" "$arp_found" "$local_count"
printf '  %-34s %8s s   %2d/%d hosts\n' "nmap -sn" "$nmap_time" "$nmap_found" "$local_count"
echo "  (the engine's time includes its 1 s start-up pause and its start-up)"
echo
echo "Engine wall time per device for the full plan (announcement to last scan done):"
total=0 counted=0
for ip in "${all_hosts[@]}"; do
  if [[ -n ${announced[$ip]:-} && -n ${analysed[$ip]:-} ]]; then
    d=$(elapsed "${announced[$ip]}" "${analysed[$ip]}")
    printf '  %-15s %8s s\n' "$ip" "$d"
    total=$(awk -v a="$total" -v b="$d" 'BEGIN { print a + b }')
    counted=$((counted + 1))
  else
    printf '  %-15s %8s\n' "$ip" "not done within ${PLAN_SECONDS} s"
  fi
done
(( counted > 0 )) && awk -v t="$total" -v n="$counted" 'BEGIN { printf "  mean over %d devices: %.1f s\n", n, t / n }'
