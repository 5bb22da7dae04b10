#!/usr/bin/env bash
# A device known only by its DHCP request gets its first classification
# within 5 s of that request, without waiting for scans: the engine watches
# the lab's segment with a schedule that permits no scan, the service runs
# beside it in the agent's namespace, and the lab's DHCP client asks for its
# lease again. Prints the figures: from the request to the engine's ask (its
# log, one-second stamps) and to the answer in the device report (polled
# every 0.1 s; the report is rewritten every second).
#   dhcp_first_answer_lab.sh TOLLARD CLASSIFYD
set -uo pipefail

TOLLARD=$(readlink -f "${1:?usage: dhcp_first_answer_lab.sh TOLLARD CLASSIFYD}")
CLASSIFYD=$(readlink -f "${2:?usage: dhcp_first_answer_lab.sh TOLLARD CLASSIFYD}")
top=$(cd "$(dirname "$0")/../.." && pwd)
KVLAB=$top/lab/kvlab
BOUND_SECONDS=5
PORT=18443
WORK=$(mktemp -d /tmp/kv-dhcp-first-XXXXXX)
LOG=$WORK/scanner.log
service_pid=""

fail() { echo "FAIL: $*"; echo "--- log (tail)"; tail -30 "$LOG" 2>/dev/null; exit 1; }
. "$top/tests/lab/engine_run.sh"
cleanup() {
  engine_stop
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

[ -r "$top/certs/server.pem" ] || fail "no certs/server.pem (tools/setup.d/certs.sh makes it)"
cp "$top/certs/RootCert.pem" "$WORK/RootCert.pem"
client=$("$KVLAB" get dhcp_client)
client_mac=$("$KVLAB" get "host.$client.mac" | tr a-f A-F)
client_ip=$("$KVLAB" get "host.$client.ip")
local_net=$("$KVLAB" get local_net)
cat > "$WORK/scanner.conf" <<CONF
iface=$("$KVLAB" get host.agent.if)
home_net=$local_net
logfile=$LOG
classification_server=localhost:$PORT
enable_cli=false
report_interval=1
# 0x8 analysis (the passive answer), 0x800000 DHCP.
debug=0x800008
# Watch only: no scan on any day.
subnet=$local_net:0:0:Sun,Mon,Tue,Wed,Thu,Fri,Sat
CONF

"$KVLAB" exec "$CLASSIFYD" --cert "$top/certs/server.pem" --key "$top/certs/server.key" \
  --https-port "$PORT" --no-http --db "$WORK/classifyd.db" > "$WORK/classifyd.log" 2>&1 &
service_pid=$!
for (( waited = 0; waited < 100; ++waited )); do
  "$KVLAB" exec bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || fail "the service did not start: $(tail -5 "$WORK/classifyd.log")"
  sleep 0.1
done

cd "$WORK" || exit 1
engine_start 120
for (( waited = 0; waited < 300; ++waited )); do
  grep -q "Scan scheduler thread has started." "$LOG" 2>/dev/null && break
  sleep 0.1
done
grep -q "Scan scheduler thread has started." "$LOG" || fail "the engine did not start"

report=$WORK/output/devices.jsonl
classified() { grep -F "\"mac\":\"$client_mac\"" "$report" 2>/dev/null | grep -q '"classifications":\[{'; }
classified && fail "$client is classified before its DHCP request"
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
asked_at=$(now_ms)
"$KVLAB" dhcp > /dev/null || fail "kvlab dhcp failed"
answered_at=""
for (( waited = 0; waited < 300; ++waited )); do
  if classified; then answered_at=$(now_ms); break; fi
  sleep 0.1
done

request_line=$(grep -m1 -F "DHCP: Adding evidence to $client_mac" "$LOG")
ask_line=$(grep -m1 -E "Classifying ($client_ip|$client_mac)\.$" "$LOG")
[ -n "$request_line" ] || fail "no DHCP evidence of $client in the log"
[ -n "$ask_line" ] || fail "the engine never asked for $client's class"
stamp() { date -u -d "$(cut -c1-15 <<< "$1")" +%s; }
log_seconds=$(( $(stamp "$ask_line") - $(stamp "$request_line") ))
echo "log: DHCP evidence at ${request_line:0:15}, asked at ${ask_line:0:15}: $log_seconds s"
[ -n "$answered_at" ] || fail "no answer for $client within 30 s of its DHCP request"
echo "report: the answer within $(( answered_at - asked_at )) ms of the DHCP client's start (report rewritten every 1 s)"
(( log_seconds <= BOUND_SECONDS )) || fail "asked $log_seconds s after the DHCP request, bound $BOUND_SECONDS s"
(( answered_at - asked_at <= (BOUND_SECONDS + 1) * 1000 )) || fail "answered after more than $BOUND_SECONDS s (+1 s of report period)"
echo "PASS"
