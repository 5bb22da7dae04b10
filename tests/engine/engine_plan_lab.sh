#!/usr/bin/env bash
# The engine in the lab with its sweeps: the silent host is found by the
# subnet ARP sweep, the hosts behind the router by the ping sweep, every
# host gets the seven scans of its plan, and the reports in "output" list
# every host. Usage: engine_plan_lab.sh TOLLARD [WORKDIR]
set -uo pipefail

TOLLARD=${1:?usage: engine_plan_lab.sh TOLLARD [WORKDIR]}
LAB_DIR=$(cd "$(dirname "$0")/../../lab" && pwd)
KVLAB=$LAB_DIR/kvlab
WORK=${2:-$(mktemp -d /tmp/kv-plan-lab-XXXXXX)}
mkdir -p "$WORK"
LOG=$WORK/scanner.log
# Upper bound of the run: the engine is stopped as soon as every host has its
# plan issued and is listed in the report (the sweeps take about 25 s each
# and the reports are rewritten every minute), so a slow machine only makes
# the test wait longer, never fail.
RUN_SECONDS=240
PLAN=(SCAN_ARP_QUERY SCAN_DNS_QUERY SCAN_NBNS_QUERY SCAN_TCP_PORTS SCAN_UDP_PORTS SCAN_NMAP)

fail() { echo "FAIL: $*"; echo "--- log: $LOG"; exit 1; }

cat > "$WORK/scanner.conf" <<CONF
iface=$("$KVLAB" get host.agent.if)
home_net=$("$KVLAB" get local_net),$("$KVLAB" get remote_net)
logfile=$LOG
debug=0x8
CONF
rm -rf "$LOG" "$WORK/output"
cd "$WORK" || exit 1
"$KVLAB" exec timeout -s TERM "$RUN_SECONDS" "$TOLLARD" -c "$WORK/scanner.conf" > "$WORK/stdout.txt" 2> "$WORK/stderr.txt" &
runner=$!
stop_engine() {
  local engine
  engine=$(pgrep -f -n -- "$TOLLARD -c $WORK/scanner.conf" || true)
  [[ -n $engine ]] && kill -TERM "$engine"
  wait "$runner" 2>/dev/null
  return 0
}
trap 'stop_engine 2>/dev/null' EXIT

read -r -a hosts <<< "$("$KVLAB" get local_hosts) $("$KVLAB" get remote_hosts)"
agent=$("$KVLAB" get agent)

targets=()
for host in "${hosts[@]}"; do
  [[ $host == "$agent" ]] || targets+=("$("$KVLAB" get "host.$host.ip")")
done
# Every host but the agent: its plan has been issued and the report lists it.
all_planned_and_listed() {
  local ip
  for ip in "${targets[@]}"; do
    grep -q -F -- "Issuing SCAN_NMAP against $ip." "$LOG" 2>/dev/null || return 1
    grep -q -E "^$ip," "$WORK/output/all_devices_list.csv" 2>/dev/null || return 1
  done
  return 0
}
for (( waited = 0; waited < (RUN_SECONDS - 10) * 2; ++waited )); do
  all_planned_and_listed && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.5
done
stop_engine
grep -q "Waiting for communication thread to terminate." "$WORK/stdout.txt" || fail "the engine did not shut down in order"
status=0
for host in "${hosts[@]}"; do
  [[ $host == "$agent" ]] && continue
  ip=$("$KVLAB" get "host.$host.ip")
  mac=$("$KVLAB" get "host.$host.mac" | tr a-f A-F)
  if ! grep -q -F -- "New device: $ip (" "$LOG"; then
    echo "FAIL: $host ($ip) was not discovered"; status=1; continue
  fi
  for scan in "${PLAN[@]}"; do
    want=1; [[ $scan == SCAN_ARP_QUERY ]] && want=2
    have=$(grep -c -F -- "Issuing $scan against $ip." "$LOG")
    (( have == want )) || { echo "FAIL: $host: $scan issued $have times, not $want"; status=1; }
  done
  grep -q -F -- "SCAN_PROMISC against $ip is not permitted by subnet scanning schedule." "$LOG" ||
    { echo "FAIL: $host: the promiscuous-mode test was not refused"; status=1; }
  # Local hosts are listed with their own MAC; those behind the router
  # answer no ARP query of ours.
  row=$(grep -E "^$ip," "$WORK/output/all_devices_list.csv" 2>/dev/null)
  [[ -n $row ]] || { echo "FAIL: $host ($ip) missing from all_devices_list.csv"; status=1; continue; }
  grep -q -E "^$ip," "$WORK/output/unknown_list.csv" || { echo "FAIL: $host not in unknown_list.csv"; status=1; }
  [[ $ip == "$("$KVLAB" get local_net | cut -d. -f1-3)".* && $row != "$ip,$mac,"* ]] &&
    { echo "FAIL: $host listed as $row"; status=1; }
  echo "ok: $host $row"
done
(( status == 0 )) || fail "see above"
echo "PASS"
