#!/usr/bin/env bash
# Passive discovery on the lab segment: the engine, capturing on the agent's
# interface, announces every local host that sends traffic, stores the DHCP
# evidence of the lab's DHCP client and the CDP evidence of the switch, and
# makes no device of traffic from outside its home network (the router's far
# side is left out of home_net here). Expected values come from
# lab/topology.conf; evidence is read from the engine's debug lines.
#   passive_discovery_check.sh TOLLARD [PATH/TO/kvlab]
# TOLLARD may be a sanitizer build: its reports on standard error fail the test.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
TOLLARD=$(readlink -f "${1:?usage: passive_discovery_check.sh TOLLARD [KVLAB]}")
KVLAB=${2:-$top/lab/kvlab}
. "$top/lab/topology.sh"
kv_load
. "$top/tests/lab/lab_assert.sh"

work=$(mktemp -d /tmp/kvpassive.XXXXXX)
engine_pid=""
cleanup() {
  if [ -n "$engine_pid" ] && kill -0 "$engine_pid" 2>/dev/null; then
    kill -TERM "$engine_pid" 2>/dev/null
    sleep 2
    kill -KILL "$engine_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

agent_ns=$(kv_host agent ns)
agent_ip=$(kv_host agent ip)
local_net=$(kv local_net)
remote_net=$(kv remote_net)
log=$work/scanner.log
upper() { tr '[:lower:]' '[:upper:]'; }

# Debug bits: 0x8 analysis (CDP evidence, ignored senders), 0x800000 DHCP.
cat > "$work/scanner.conf" <<CONF
iface=$(kv_host agent if)
home_net=$local_net
logfile=$log
scan_threads=1
debug=0x800008
CONF

# wait_for NEEDLE SECONDS: until the log holds NEEDLE.
wait_for() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    grep -qF -- "$1" "$log" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# ASan/TSan builds of the engine write their reports to standard error and
# must not stop at the first one, so that all are seen.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=0}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0}
(cd "$work" && exec ip netns exec "$agent_ns" "$TOLLARD" -c "$work/scanner.conf" \
  >"$work/stdout" 2>"$work/stderr" </dev/null) &
engine_pid=$!
if ! wait_for "Scan scheduler thread has started." 30; then
  fail "engine started"
  cat "$work/stdout" "$work/stderr"
  finish
  exit 1
fi

# Traffic: every local host but the agent pings the agent (ARP, then IPv4);
# the laptop first pings and then renews its lease; the far side pings too.
locals=()
for host in $(kv local_hosts); do
  [ "$host" = agent ] && continue
  locals+=("$host")
  ip netns exec "$(kv_host "$host" ns)" ping -c 2 -i 0.2 -W 1 -q "$agent_ip" >/dev/null 2>&1 &
done
for host in $(kv remote_hosts); do
  ip netns exec "$(kv_host "$host" ns)" ping -c 2 -i 0.2 -W 1 -q "$agent_ip" >/dev/null 2>&1 &
done
wait $(jobs -p | grep -vx "$engine_pid") 2>/dev/null
"$KVLAB" dhcp >/dev/null 2>&1

client=$(kv dhcp_client)
client_mac=$(kv_host "$client" mac | upper)
dhcp_line="DHCP: Adding evidence to $client_mac: VendorClass=$(kv_host "$client" dhcp_vendor_class)"
dhcp_line+=" HostName=$(kv_host "$client" dhcp_hostname) ParamRequestList=$(kv_host "$client" dhcp_param_request_list)"
# The evidence line names the device by its address, then its MAC when known
# (the switch may be known by its CDP frame alone), then the fields.
cdp_device="CDP announcement: Adding evidence to $(kv cdp.address)"
cdp_line=" : device_id:$(kv cdp.device_id), version:$(kv cdp.version), platform:$(kv cdp.platform),"
cdp_line+=" remote_port:$(kv cdp.port_id), remote_vlan:$(kv cdp.native_vlan), capabilities:CDP_CAP_SWITCH,CDP_CAP_IGMP"
wait_for "$dhcp_line" 20
wait_for "$cdp_line" $(( $(kv cdp.interval) * 3 ))
for host in "${locals[@]}"; do wait_for "New device: $(kv_host "$host" ip) (" 10; done

kill -TERM "$engine_pid"
for _ in $(seq 1 150); do kill -0 "$engine_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$engine_pid" 2>/dev/null; then
  fail "engine stops on SIGTERM within 30 s"
  status=124
else
  wait "$engine_pid"
  status=$?
fi
engine_pid=""
text=$(cat "$log")

expect "engine exit status" 0 "$status"
for host in "${locals[@]}"; do
  ip=$(kv_host "$host" ip)
  if [ "$ip" = "$(kv cdp.address)" ]; then
    # The switch may be announced by its CDP frame first, which names no MAC.
    expect_in "$host announced" "New device: $ip (" "$text"
  else
    expect_in "$host announced with its MAC" "New device: $ip ($(kv_host "$host" mac | upper))." "$text"
  fi
done
expect "each local host announced once" "${#locals[@]}" "$(grep -c -- ' -- New device: ' "$log")"
expect_in "DHCP evidence of $client" "$dhcp_line" "$text"
expect_in "CDP evidence of the switch" "$cdp_line" "$text"
expect_in "CDP evidence on the switch's address" "$cdp_device" "$text"
for host in $(kv remote_hosts); do
  ip=$(kv_host "$host" ip)
  expect_in "$host seen and ignored" "Ignoring $ip (not in CIDR block)" "$text"
  expect "no device for $host (outside $local_net, inside $remote_net)" "" "$(grep -F "New device: $ip " "$log")"
done
expect "no sanitizer report" "" "$(grep -E 'ERROR: AddressSanitizer|WARNING: ThreadSanitizer|runtime error:|ERROR: LeakSanitizer' "$work/stderr" | head -5)"
[ "$failed" -eq 0 ] || { echo "--- stderr"; tail -40 "$work/stderr"; echo "--- log (tail)"; tail -40 "$log"; }
finish
