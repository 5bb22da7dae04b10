#!/usr/bin/env bash
# The engine in the lab with its sweeps: the silent host is found by the
# subnet ARP sweep, the hosts behind the router by the ping sweep, every
# host gets the seven scans of its plan (issued once each, and seen on the
# wire), the reports in "output" list every host, and the engine ends in
# order. Usage: engine_plan_lab.sh TOLLARD [WORKDIR]
set -uo pipefail

TOLLARD=${1:?usage: engine_plan_lab.sh TOLLARD [WORKDIR]}
LAB_DIR=$(cd "$(dirname "$0")/../../lab" && pwd)
KVLAB=$LAB_DIR/kvlab
WORK=${2:-$(mktemp -d /tmp/kv-plan-lab-XXXXXX)}
mkdir -p "$WORK"
LOG=$WORK/scanner.log
# Upper bound of the run: the engine is stopped as soon as every host's plan
# has run to its end and the report lists the host (the sweeps take about
# 25 s each, the paced UDP scans a few minutes), so a slow machine only
# makes the test wait longer, never fail.
RUN_SECONDS=420
PLAN=(SCAN_ARP_QUERY SCAN_DNS_QUERY SCAN_NBNS_QUERY SCAN_TCP_PORTS SCAN_UDP_PORTS SCAN_NMAP)

fail() { echo "FAIL: $*"; echo "--- log: $LOG"; exit 1; }
. "$LAB_DIR/../tests/lab/engine_run.sh"

cat > "$WORK/scanner.conf" <<CONF
iface=$("$KVLAB" get host.agent.if)
home_net=$("$KVLAB" get local_net),$("$KVLAB" get remote_net)
logfile=$LOG
debug=0x8
# Every host's plan at once, at a roomier rate than the default: the lab is
# on this machine. Reports every 5 s instead of every minute.
scan_threads=16
bw_limit=1000
report_interval=5
CONF
rm -rf "$LOG" "$WORK/output" "$WORK/wire.pcap"
cd "$WORK" || exit 1

wire_record_start $((RUN_SECONDS + 20)) || fail "no recording of the wire"
engine_start "$RUN_SECONDS"
trap 'engine_stop; wire_record_stop' EXIT

read -r -a hosts <<< "$("$KVLAB" get local_hosts) $("$KVLAB" get remote_hosts)"
agent=$("$KVLAB" get agent)

targets=()
for host in "${hosts[@]}"; do
  [[ $host == "$agent" ]] || targets+=("$("$KVLAB" get "host.$host.ip")")
done
# Every host but the agent: its plan's scans have all reported (the engine's
# device report counts them) and the summary report lists it.
all_done_and_listed() {
  local ip
  for ip in "${targets[@]}"; do
    grep -q -E "\"ip\":\"$ip\".*\"scans\":\{\"done\":[1-9][0-9]*,\"pending\":0\}" "$WORK/output/devices.jsonl" \
      2>/dev/null || return 1
    grep -q -E "^$ip," "$WORK/output/all_devices_list.csv" 2>/dev/null || return 1
  done
  return 0
}
for (( waited = 0; waited < (RUN_SECONDS - 10) * 2; ++waited )); do
  all_done_and_listed && break
  kill -0 "$ENGINE_RUNNER" 2>/dev/null || break
  sleep 0.5
done
plans_ran=0
all_done_and_listed && plans_ran=1
engine_stop
wire_record_stop || fail "the recording of the wire is cut"
engine_ended_in_order || fail "see above"
# Distinct destination ports of the agent's packets of one kind to one host.
distinct_ports() { wire "$1 and dst host $2" | awk '{ print $5 }' | sed -E 's/.*\.([0-9]+):?$/\1/' | sort -u | wc -l; }
dns_server=$("$KVLAB" get host.ns.ip)
status=0
(( plans_ran )) || { echo "FAIL: not every host's plan ran to its end within $RUN_SECONDS s"; status=1; }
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
  # On the wire: the ARP query (local hosts), the reverse name asked of the
  # lab's name server, the NetBIOS name query, SYNs to many ports, UDP probes
  # to many ports, and nmap's OS probes (its ICMP echo with code 9).
  reversed=$(awk -F. '{ print $4"."$3"."$2"."$1 }' <<< "$ip")
  local_prefix=$("$KVLAB" get local_net | cut -d. -f1-3)
  ip_number=$(printf '0x%02x%02x%02x%02x' ${ip//./ })
  if [[ $ip == "$local_prefix".* ]] && [[ -z $(wire "arp and arp[6:2] = 1 and arp[24:4] = $ip_number" | head -1) ]]; then
    echo "FAIL: $host: no ARP request for it on the wire"; status=1
  fi
  wire "udp and dst host $dns_server and dst port 53" | grep -q -F "PTR? $reversed.in-addr.arpa." ||
    { echo "FAIL: $host: no reverse-name query on the wire"; status=1; }
  [[ -n $(wire "udp and dst host $ip and dst port 137" | head -1) ]] ||
    { echo "FAIL: $host: no NetBIOS name query on the wire"; status=1; }
  tcp_ports=$(distinct_ports "tcp[tcpflags] = tcp-syn" "$ip")
  (( tcp_ports >= 20 )) || { echo "FAIL: $host: SYNs to only $tcp_ports ports on the wire"; status=1; }
  udp_ports=$(distinct_ports "udp and not dst port 137" "$ip")
  (( udp_ports >= 10 )) || { echo "FAIL: $host: UDP to only $udp_ports ports on the wire"; status=1; }
  [[ -n $(wire "icmp[icmptype] = icmp-echo and icmp[1] = 9 and dst host $ip" | head -1) ]] ||
    { echo "FAIL: $host: no OS-detection probe on the wire"; status=1; }
  grep -q -F -- "SCAN_PROMISC against $ip is not permitted by subnet scanning schedule." "$LOG" ||
    { echo "FAIL: $host: the promiscuous-mode test was not refused"; status=1; }
  # Local hosts are listed with their own MAC; those behind the router
  # answer no ARP query of ours.
  row=$(grep -E "^$ip," "$WORK/output/all_devices_list.csv" 2>/dev/null)
  [[ -n $row ]] || { echo "FAIL: $host ($ip) missing from all_devices_list.csv"; status=1; continue; }
  grep -q -E "^$ip," "$WORK/output/unknown_list.csv" || { echo "FAIL: $host not in unknown_list.csv"; status=1; }
  [[ $ip == "$("$KVLAB" get local_net | cut -d. -f1-3)".* && $row != "$ip,$mac,"* ]] &&
    { echo "FAIL: $host listed as $row"; status=1; }
  echo "ok: $host $row (on the wire: SYNs to $tcp_ports ports, UDP to $udp_ports)"
done
(( status == 0 )) || fail "see above"
echo "PASS"
