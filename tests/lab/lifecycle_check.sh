#!/usr/bin/env bash
# The lab's life cycle: kvlab up twice in a row, down twice in a row, an
# up interrupted half-way, and leftovers of an earlier run (a namespace with
# the lab prefix and a process in it, a resolver file) that the next up
# must clear. Ends with the lab down. Needs root.
#   lifecycle_check.sh [PATH/TO/kvlab]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
KVLAB=${1:-$here/../../lab/kvlab}
. "$(dirname "$KVLAB")/topology.sh"
kv_load || exit 1
. "$here/lab_assert.sh"

leftover=${KV[prefix]}leftover
cleanup() {
  # Whatever happened, leave no lab behind.
  "$KVLAB" down > /dev/null 2>&1
  ip netns del "$leftover" 2>/dev/null
  rm -rf "/etc/netns/$leftover"
}
trap cleanup EXIT

"$KVLAB" down > /dev/null
baseline=$(main_links)

"$KVLAB" up
expect "first up succeeds" 0 $?
# A fresh lab: the silent host has sent nothing, so the switch cannot have
# learned its MAC.
silent=$(kv silent)
fdb_status=0
fdb=$("$KVLAB" run "$(kv switch)" bridge fdb show br "$(kv_host "$(kv switch)" if)" 2>&1) || fdb_status=$?
# An empty or failed listing would prove nothing: the bridge always lists
# the permanent entries of its own ports.
if [ "$fdb_status" -ne 0 ] || ! grep -q " permanent" <<< "$fdb"; then
  fail "the switch's forwarding table could not be read (status $fdb_status): ${fdb:0:300}"
elif grep -qi "^$(kv_host "$silent" mac) " <<< "$fdb"; then
  fail "the switch learned the silent host's MAC before anyone asked it"
else
  pass "the switch has not learned the silent host's MAC"
fi
"$KVLAB" up
expect "second up in a row succeeds" 0 $?
"$KVLAB" status > /dev/null
expect "status after two ups: up" 0 $?
expect "the agent namespace answers" "$(kv_host "$(kv agent)" ip)" \
  "$("$KVLAB" exec ip -4 -o addr show dev "$(kv_host "$(kv agent)" if)" | awk '{ print $4 }' | cut -d/ -f1)"
lab_processes() {
  local ns
  for ns in $(ip netns list | awk -v p="${KV[prefix]}" 'index($1, p) == 1 { print $1 }'); do
    ip netns pids "$ns"
  done | wc -l
}
expect "only one set of services after two ups" "$(wc -l < "${KV[run_dir]}/pids")" "$(lab_processes)"

"$KVLAB" down
expect "down succeeds" 0 $?
assert_lab_gone "after down" "$baseline"
"$KVLAB" down > /dev/null
expect "second down in a row succeeds" 0 $?
"$KVLAB" status > /dev/null
expect "status after down: down" 3 $?

# An up killed half-way (an interrupted test) leaves a half-built lab: down
# must still remove all of it.
"$KVLAB" up > /dev/null 2>&1 &
up_pid=$!
deadline=$((SECONDS + 20))
until [ -f "${KV[run_dir]}/pids" ] && [ -s "${KV[run_dir]}/pids" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
kill -KILL "$up_pid" 2>/dev/null
wait "$up_pid" 2>/dev/null
"$KVLAB" status > /dev/null
expect "status after an interrupted up: broken" 1 $?
"$KVLAB" down > /dev/null
assert_lab_gone "after an interrupted up and down" "$baseline"

# Leftovers of another run: up clears them before building.
ip netns add "$leftover"
ip netns exec "$leftover" sleep 300 < /dev/null > /dev/null 2>&1 &
sleeper=$!
mkdir -p "/etc/netns/$leftover"
echo "nameserver 198.18.1.3" > "/etc/netns/$leftover/resolv.conf"
"$KVLAB" up > /dev/null
expect "up over leftovers succeeds" 0 $?
expect "leftover namespace removed" "" "$(ip netns list | awk -v n="$leftover" '$1 == n')"
if kill -0 "$sleeper" 2>/dev/null; then fail "process in the leftover namespace still runs"; else pass "process in the leftover namespace stopped"; fi
wait "$sleeper" 2>/dev/null
expect "leftover resolver file removed" "" "$(ls -d "/etc/netns/$leftover" 2>/dev/null)"
"$KVLAB" down > /dev/null
assert_lab_gone "at the end" "$baseline"
finish
