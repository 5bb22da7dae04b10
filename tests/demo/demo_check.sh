#!/usr/bin/env bash
# The demo end to end, as a user runs it: tools/demo/demo.sh with its console
# on a pipe. Waits for the table, checks it against the lab's facts (every
# host listed; every host with an expected class given it, and no host a
# class other than its expected one), asks for the device detail of the hosts
# that talk by themselves (each shows the evidence of what it says), types "exit", and
# checks that nothing is left: no lab namespace, no engine or service.
#   demo_check.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: demo_check.sh BUILD_DIR}
kvlab=$top/lab/kvlab
work=$(mktemp -d /tmp/kv-demo-check-XXXXXX)
out=$work/demo.out
console=$work/console
mkfifo "$console"

# Every host with an expected class (lab/topology.conf) must get it; the
# others may stay without a class, never get a wrong one.

fail() { echo "FAIL: $*"; echo "--- demo output:"; cat "$out"; exit 1; }

# The console: held open until "exit" is written, so the engine reads no end
# of input before then.
exec 3<>"$console"
DEMO_FRONT_END=console DEMO_BOUND_SECONDS=400 "$top/tools/demo/demo.sh" "$build" < "$console" > "$out" 2>&1 &
demo=$!
trap 'kill $demo 2>/dev/null; "$kvlab" down >/dev/null 2>&1; rm -rf "$work"' EXIT

for (( waited = 0; waited < 900; ++waited )); do
  grep -q "The engine goes on; its console takes commands" "$out" && break
  kill -0 "$demo" 2>/dev/null || fail "the demo ended before its table"
  sleep 0.5
done
grep -q "The engine goes on; its console takes commands" "$out" || fail "no table within 450 s"
# What the talking hosts said by themselves, in their device detail.
talkers=$("$kvlab" get switch.mirror_hosts)
for host in $talkers; do
  echo "device detail $("$kvlab" get "host.$host.ip")" >&3
done
for (( waited = 0; waited < 20; ++waited )); do
  [ "$(grep -c "IP Address: " "$out")" -ge "$(wc -w <<< "$talkers")" ] && break
  sleep 0.5
done
echo "exit" >&3

for (( waited = 0; waited < 120; ++waited )); do
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.5
done
kill -0 "$demo" 2>/dev/null && fail "the demo did not end after exit"
wait "$demo"; status=$?
(( status == 0 )) || fail "the demo ended with status $status"
grep -q "\[demo\] stopped: no lab namespace and no engine or service process is left" "$out" ||
  fail "the demo did not report a clean stop"
left=$(ip netns list | awk -v p="$("$kvlab" get prefix)" 'index($1, p) == 1')
[ -z "$left" ] || fail "namespaces left: $left"
pgrep -f -- "$build/(engine/tollard|server/kelvane-classifyd)" > /dev/null && fail "an engine or service still runs"

# The table's facts, as the demo wrote them beside its table.
summary=$top/run/demo/demo-table.tsv
[ -s "$summary" ] || fail "no $summary"
status=0
agent=$("$kvlab" get agent)
for host in $("$kvlab" get local_hosts) $("$kvlab" get remote_hosts); do
  [ "$host" = "$agent" ] && continue
  # Tabs are blanks to read, which would merge empty fields: use "|".
  IFS='|' read -r _ ip found got expected first < <(awk -F'\t' -v OFS='|' -v h="$host" '$1 == h { $1 = $1; print }' "$summary")
  [ "$found" = yes ] || { echo "FAIL: $host was not found"; status=1; continue; }
  if [ -n "$got" ] && [ "$got" != "$expected" ]; then
    echo "FAIL: $host ($ip) got class $got, expected ${expected:-none}"; status=1
  elif [ -n "$expected" ] && [ "$got" != "$expected" ]; then
    echo "FAIL: $host ($ip) has no class, expected $expected"; status=1
  else
    echo "ok: $host ${got:-(no class)}${expected:+, expected $expected}${first:+, first answer after $first s}"
  fi
done
# Each talking host's detail holds the evidence form of everything it says.
declare -A form_of=([mdns]=mdns [ssdp]=ssdp [lldp]=lldp [lookups]=looked_up_name
  [http_client]=http_user_agent [tls_client]=tls_client)
for host in $talkers; do
  ip=$("$kvlab" get "host.$host.ip")
  # A detail after the first starts on the console's prompt line ("> ").
  detail=$(awk -v start="IP Address: $ip" '{ sub(/^> /, "") } $0 == start { on = 1 } on { print } on && /^Classification:/ { exit }' "$out")
  [ -n "$detail" ] || { echo "FAIL: no device detail of $host ($ip)"; status=1; continue; }
  for service in $("$kvlab" get "host.$host.services"); do
    form=${form_of[$service]-}
    [ -n "$form" ] || continue
    if grep -q "^  $form = " <<< "$detail"; then
      echo "ok: $host detail shows $form"
    else
      echo "FAIL: $host ($ip) detail has no $form evidence"; status=1
    fi
  done
done
(( status == 0 )) || fail "see above"
sed -n '/^host  /,/^The engine goes on/p' "$out"
echo "PASS"
