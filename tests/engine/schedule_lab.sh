#!/usr/bin/env bash
# Subnet schedules in the lab, with the real engine in kv-agent:
#   1. a policy that does not yet permit per-device probes defers them;
#   2. when its window opens, "RequeueScans" reissues them;
#   3. when the window closes, "StopScans" kills a per-device scan still
#      running there and defers it, and the engine goes on with a new thread.
# Nothing here bets on how long a scan takes. The nmap the engine runs is a
# stand-in (nmap/nmap in the working folder): for the target it runs until it
# is killed, so the target's OS scan is certainly running when its window
# closes; for every other host it ends at once. The far segment's window
# opens as the near one closes, so scans there certainly report after the
# kill. The near window is the minute after the engine starts, the far one
# the minute after that: the test lasts about four minutes.
# Usage: schedule_lab.sh TOLLARD [WORKDIR]
set -uo pipefail

TOLLARD=${1:?usage: schedule_lab.sh TOLLARD [WORKDIR]}
LAB_DIR=$(cd "$(dirname "$0")/../../lab" && pwd)
KVLAB=$LAB_DIR/kvlab
WORK=${2:-$(mktemp -d /tmp/kv-schedule-lab-XXXXXX)}
mkdir -p "$WORK"
LOG=$WORK/scanner.log
RUN_SECONDS=300  # upper bound of one run

fail() { echo "FAIL: $*"; echo "--- log: $LOG"; exit 1; }
. "$(dirname "$0")/../lab/engine_run.sh"

TARGET=$("$KVLAB" get host.nas.ip)
LOCAL_NET=$("$KVLAB" get local_net)
REMOTE_NET=$("$KVLAB" get remote_net)
IFACE=$("$KVLAB" get host.agent.if)

# The windows are given within one day: close to midnight, wait for the new
# day (at most three minutes).
if [[ $(date +%H) == 23 && $(date -d '+3 minute' +%H) == 00 ]]; then
  sleep $(( $(date -d 'tomorrow 00:00:02' +%s) - $(date +%s) ))
fi
# Start early in a minute, so the near window (the next minute) opens after
# the plan was first issued.
while (( 10#$(date +%S) > 40 )); do sleep 1; done
read -r hour minute day < <(date -d '+1 minute' '+%H %M %a')
start=$(( 10#$hour * 3600 + 10#$minute * 60 ))

# The stand-in nmap: arguments are --osscan-guess -O2 -v -oX - TARGET.
mkdir -p "$WORK/nmap"
cat > "$WORK/nmap/nmap" <<NMAP
#!/bin/sh
# Not exec: the shell keeps its arguments for the test to find, and its
# child shows whether the engine's kill reaches the whole process group.
[ "\$6" = "$TARGET" ] && { sleep 280; exit 0; }
exit 0
NMAP
chmod +x "$WORK/nmap/nmap"

# 16 scan threads: one device may hold a quarter of them, so the target's
# OS scan runs within its window beside its other probes.
cat > "$WORK/scanner.conf" <<CONF
iface=$IFACE
home_net=$LOCAL_NET,$REMOTE_NET
scan_threads=16
logfile=$LOG
debug=0x300008
subnet=$LOCAL_NET:2:0:$day:$start:60
subnet=$REMOTE_NET:3:0:$day:$((start + 60)):60
CONF
rm -f "$LOG"

cd "$WORK" || exit 1
wire_record_start $((RUN_SECONDS + 20)) || fail "no recording of the wire"
engine_start "$RUN_SECONDS" -a "$TARGET"
# Whatever happens, the engine does not outlive the test.
trap 'engine_stop; wire_record_stop' EXIT

# Waits (bounded) for a fixed text in the log; prints its line number.
wait_for() {
  local text=$1 seconds=$2 line
  for (( waited = 0; waited < seconds * 2; ++waited )); do
    line=$(grep -n -F -m1 -- "$text" "$LOG" 2>/dev/null | cut -d: -f1)
    [[ -n $line ]] && { echo "$line"; return 0; }
    sleep 0.5
  done
  return 1
}

deferred=$(wait_for "SCAN_TCP_PORTS against $TARGET is not permitted by subnet scanning schedule. Deferring until later." 30) ||
  { engine_stop; fail "per-device probes were not refused"; }
wait_for "SCAN_TCP_PORTS against $TARGET is currently not permitted. Deferring until later." 5 >/dev/null ||
  { engine_stop; fail "the refused probe was not deferred"; }
grep -q -F "Issuing SCAN_TCP_PORTS against $TARGET." "$LOG" && { engine_stop; fail "a forbidden probe was issued"; }
echo "ok: deferred at log line $deferred"

reissued=$(wait_for "SCAN_UDP_PORTS against $TARGET is now permitted by the corresponding subnet's schedule. Reissuing." 100) ||
  { engine_stop; fail "the deferred UDP scan was not reissued when its window opened"; }
echo "ok: reissued at log line $reissued"

# The target's OS scan runs until something stops it: when the window has
# closed, "StopScans" must kill it (queued scans are simply deferred).
# Its process is looked for, not the engine's word that it runs.
stand_in="nmap/nmap --osscan-guess -O2 -v -oX - $TARGET"
for (( waited = 0; waited < 700; ++waited )); do
  pgrep -f -- "$stand_in" >/dev/null && break
  sleep 0.1
done
pgrep -f -- "$stand_in" >/dev/null || { engine_stop; fail "no nmap runs against $TARGET in its window"; }
wait_for "Thread is performing SCAN_NMAP against $TARGET." 70 >/dev/null ||
  { engine_stop; fail "the scheduler did not see the target's OS scan running"; }
killed_line=""
for (( waited = 0; waited < 160; ++waited )); do
  killed_line=$(grep -n -F -m1 "SCAN_NMAP against $TARGET is not permitted. Killing." "$LOG")
  [[ -n $killed_line ]] && break
  sleep 0.5
done
[[ -n $killed_line ]] || { engine_stop; fail "the running OS scan was not killed when its window closed"; }
for (( waited = 0; waited < 50; ++waited )); do
  pgrep -f -- "$stand_in" >/dev/null || break
  sleep 0.1
done
pgrep -f -- "$stand_in" >/dev/null && { engine_stop; fail "the killed nmap process still runs"; }
killed=${killed_line%%:*}
read -r scan address < <(sed -E 's/.* -- (SCAN_[A-Z_]+) against ([0-9.]+) is not permitted\. Killing\./\1 \2/' <<< "${killed_line#*:}")
(( killed > reissued )) || { engine_stop; fail "killed before the window opened"; }
redeferred=""
for (( waited = 0; waited < 40; ++waited )); do
  redeferred=$(grep -n -F "$scan against $address is currently not permitted. Deferring until later." "$LOG" |
    cut -d: -f1 | awk -v k="$killed" '$1 > k' | head -1)
  [[ -n $redeferred ]] && break
  sleep 0.5
done
[[ -n $redeferred ]] || { engine_stop; fail "the killed $scan against $address was not deferred"; }
echo "ok: $scan against $address killed at log line $killed, deferred again at $redeferred"

# The engine goes on: the far segment's window opened as the near one
# closed, and its sweep and scans report after the kill.
after=0
for (( waited = 0; waited < 120 && after == 0; ++waited )); do
  sleep 0.5
  after=$(awk -v k="$killed" 'NR > k && /Received RESULT_|Recieved RESULT_/' "$LOG" | wc -l)
done
(( after > 0 )) || { engine_stop; fail "no scan result arrived after the kill"; }
echo "ok: $after scan results after the kill"

engine_stop
wire_record_stop || fail "the recording of the wire is cut"
engine_ended_in_order || fail "see above"
# On the wire: no SYN reached the target before its window opened, and the
# reissued UDP scan sent its probes once it had.
window_opens=$(date -d "$(sed -n "${reissued}p" "$LOG" | cut -c1-15)" +%s)
early_syns=$(wire "tcp[tcpflags] = tcp-syn and dst host $TARGET" | awk -v t="$(date -d @"$window_opens" +%T)" '$1 < t' | wc -l)
(( early_syns == 0 )) || fail "$early_syns SYNs reached $TARGET before its window opened"
udp_after=$(wire "udp and dst host $TARGET and not dst port 137" | awk -v t="$(date -d @"$window_opens" +%T)" '$1 >= t' | wc -l)
(( udp_after > 0 )) || fail "no UDP probe reached $TARGET after the scan was reissued"
echo "ok: on the wire no SYN before the window, $udp_after UDP probes after it"
echo "PASS"
