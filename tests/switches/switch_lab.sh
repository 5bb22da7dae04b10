#!/usr/bin/env bash
# The engine in the lab with its follow-up probes and switch scans: the
# switch's forwarding table puts "connected_switch" evidence (port, VLAN) on
# the hosts behind it, its CDP cache describes the router, its routes and
# interfaces are known subnets, and the SNMP probes read sysDescr and
# sysName: from nas with "public", from the switch with the community only
# its switch file names. The banners of the services come back in the probe
# evidence. The engine is asked through its console, ends on "exit" with
# status 0, and reports no script error.
#   switch_lab.sh TOLLARD [WORKDIR]
set -uo pipefail

TOLLARD=${1:?usage: switch_lab.sh TOLLARD [WORKDIR]}
TOP=$(cd "$(dirname "$0")/../.." && pwd)
KVLAB=$TOP/lab/kvlab
WORK=${2:-$(mktemp -d /tmp/kv-switch-lab-XXXXXX)}
mkdir -p "$WORK"
# Upper bound: the run ends as soon as the probed hosts' plans are done
# (their UDP scans, which the SNMP probes follow, take a minute or two).
RUN_SECONDS=400

fail() { echo "FAIL: $*"; echo "--- console: $WORK/console.txt, log: $WORK/scanner.log"; exit 1; }
lab() { "$KVLAB" get "$1"; }

cat > "$WORK/scanner.conf" <<CONF
iface=$(lab host.agent.if)
home_net=$(lab local_net),$(lab remote_net)
logfile=$WORK/scanner.log
scan_threads=16
bw_limit=1000
switch_scripts=$TOP/switches/SwitchQuery
switch_dir=$TOP/lab/device_configs
CONF
rm -rf "$WORK/scanner.log" "$WORK/output" "$WORK/input"
mkfifo "$WORK/input"
# The switch directory every engine walks first: empty here.
mkdir -p "$WORK/device_configs"
cd "$WORK" || exit 1
exec 3<>"$WORK/input"
"$KVLAB" exec timeout -s TERM "$RUN_SECONDS" "$TOLLARD" -c "$WORK/scanner.conf" < "$WORK/input" \
  > "$WORK/console.txt" 2>&1 &
runner=$!
trap 'exec 3>&-; kill $runner 2>/dev/null; wait $runner 2>/dev/null' EXIT

# The hosts whose answers are checked have no scan left pending.
probed=(sw1 nas printer unix)
plans_done() {
  local host ip
  for host in "${probed[@]}"; do
    ip=$(lab "host.$host.ip")
    grep -q -E "\"ip\":\"$ip\".*\"scans\":\{\"done\":[1-9][0-9]*,\"pending\":0\}" "$WORK/output/devices.jsonl" \
      2>/dev/null || return 1
  done
}
for (( waited = 0; waited < (RUN_SECONDS - 20) * 2; ++waited )); do
  plans_done && break
  kill -0 "$runner" 2>/dev/null || fail "the engine ended early"
  sleep 0.5
done
plans_done || fail "the probed hosts' plans did not finish within the bound"

for host in sw1 nas gw printer unix; do
  echo "device detail $(lab "host.$host.ip")" >&3
done
echo "exit" >&3
wait "$runner"; status=$?
(( status == 0 )) || fail "the engine ended with status $status"

# The detail block of one host, from its "IP Address:" line to the next.
detail() {
  awk -v ip="$1" '/IP Address: / { split($0, parts, "IP Address: "); keep = (parts[2] == ip) } keep' \
    "$WORK/console.txt"
}
status=0
expect() {  # expect HOST TEXT WHAT
  local ip
  ip=$(lab "host.$1.ip")
  if detail "$ip" | grep -q -F -- "$2"; then
    echo "ok: $1: $3"
  else
    echo "FAIL: $1: $3 (looked for: $2)"
    status=1
  fi
}

sw1_ip=$(lab host.sw1.ip)
switch_name=$(lab host.sw1.snmp_sysname)
nas_port=$(lab host.nas.port)
expect nas "connected_switch = name:$switch_name, ip_address:$sw1_ip, port:Fa0/$nas_port, vlan:$(lab vlan)" \
  "behind the switch's port in the forwarding table"
expect unix "port:Fa0/$(lab host.unix.port), vlan:$(lab vlan)" "behind its port"
expect gw "switch_ip:$sw1_ip, device_id:$(lab host.gw.cdp_device_id)" "in the switch's CDP cache"
expect gw "platform:$(lab host.gw.cdp_platform)" "CDP platform"
expect nas "response:\"$(lab host.nas.snmp_sysdescr)\"" "SNMP sysDescr with public"
expect nas "label:snmp_sysname, scan_id:" "SNMP sysName probe"
expect sw1 "response:\"$(lab host.sw1.snmp_sysdescr)\"" "SNMP sysDescr with the switch file's community"
expect sw1 "response:\"$switch_name\"" "SNMP sysName with the switch file's community"
expect nas "response:\"$(lab host.nas.ssh_banner)\\r\\n\"" "SSH banner"
expect nas "response:\"$(lab host.nas.ftp_banner | cut -c1-10)" "FTP banner"
expect nas "$(lab host.nas.http_title)" "HTTP and HTTPS page title"
expect nas "label:ssl_hello" "raw SSL hello"
expect printer "$(lab host.printer.http_title)" "HTTP page"
expect printer "telnet(label:null" "telnet probe"
expect unix "port:513" "rlogin probe"

grep -q -E "SWITCH ERROR|Error scanning switches" "$WORK/console.txt" "$WORK/scanner.log" &&
  { echo "FAIL: the switch scan reported an error"; status=1; }
(( status == 0 )) || fail "see above"
echo "PASS"
