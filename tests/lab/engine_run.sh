# Runs the engine in the lab's agent namespace for a script test and judges
# how it ended. Sourced; the caller sets KVLAB, TOLLARD and WORK (the run
# folder with scanner.conf).
#
# An orderly end is: exit status 0 (the program returns 0 only after the
# last join, the deletions and the log's close; the time limit gives 124 and
# a crash or a sanitizer abort a signal status), the shutdown announced down
# to its last thread, no process of the run left in the agent's namespace
# (scans, nmap), and no sanitizer report.

# engine_start SECONDS ARGS...: tollard -c WORK/scanner.conf ARGS..., ended
# by the time limit after SECONDS; output in WORK/stdout.txt, WORK/stderr.txt.
engine_start() {
  local seconds=$1
  shift
  "$KVLAB" exec timeout -s TERM "$seconds" "$TOLLARD" -c "$WORK/scanner.conf" "$@" \
    > "$WORK/stdout.txt" 2> "$WORK/stderr.txt" &
  ENGINE_RUNNER=$!
  ENGINE_STATUS=""
}

# engine_stop: SIGTERM to the engine, then waits for it (60 s at most, then
# SIGKILL); ENGINE_STATUS is its exit status. Safe to call twice.
engine_stop() {
  [[ -n ${ENGINE_RUNNER:-} ]] || return 0
  local engine waited
  engine=$(pgrep -f -n -- "$TOLLARD -c $WORK/scanner.conf" || true)
  [[ -n $engine ]] && kill -TERM "$engine" 2>/dev/null
  for (( waited = 0; waited < 600; ++waited )); do
    kill -0 "$ENGINE_RUNNER" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$ENGINE_RUNNER" 2>/dev/null; then
    pkill -KILL -f -- "$TOLLARD -c $WORK/scanner.conf"
    ENGINE_STATUS="still running 60 s after SIGTERM"
    wait "$ENGINE_RUNNER" 2>/dev/null
  else
    wait "$ENGINE_RUNNER" 2>/dev/null
    ENGINE_STATUS=$?
  fi
  ENGINE_RUNNER=""
  return 0
}

# Processes in the agent's namespace other than the lab's own services.
agent_namespace_leftovers() {
  local ns pid
  ns=$("$KVLAB" get host.agent.ns)
  for pid in $(ip netns pids "$ns" 2>/dev/null); do
    ps -o pid=,args= -p "$pid" 2>/dev/null
  done | grep -v -E "$("$KVLAB" get run_dir)|lab/bin/" || true
}

# engine_ended_in_order: after engine_stop; prints what was wrong and
# returns 1, or returns 0.
engine_ended_in_order() {
  local problems=() leftovers reports
  [[ $ENGINE_STATUS == 0 ]] || problems+=("exit status $ENGINE_STATUS")
  grep -q "Waiting for communication thread to terminate." "$WORK/stdout.txt" ||
    problems+=("the shutdown did not reach the last thread")
  leftovers=$(agent_namespace_leftovers)
  [[ -z $leftovers ]] || problems+=("left running: $leftovers")
  reports=$(grep -E 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:' \
    "$WORK/stderr.txt" | head -3)
  [[ -z $reports ]] || problems+=("sanitizer report: $reports")
  (( ${#problems[@]} == 0 )) && return 0
  printf 'the engine did not end in order: %s\n' "${problems[@]}"
  echo "--- stderr (tail)"
  tail -20 "$WORK/stderr.txt"
  return 1
}

# wire_record_start SECONDS: records in WORK/wire.pcap what the agent sends
# (and every ARP frame), so that scans are judged by their traffic and not
# by the engine's word; returns once tcpdump listens (5 s at most).
wire_record_start() {
  WIRE_IF=$("$KVLAB" get host.agent.if)
  rm -f "$WORK/wire.pcap"
  "$KVLAB" exec timeout -s INT "$1" tcpdump -i "$WIRE_IF" -nn -U -w "$WORK/wire.pcap" \
    "src host $("$KVLAB" get host.agent.ip) or arp" 2> "$WORK/tcpdump.err" &
  WIRE_RECORDER=$!
  local waited
  for (( waited = 0; waited < 50; ++waited )); do
    grep -q "listening on $WIRE_IF" "$WORK/tcpdump.err" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "tcpdump did not start: $(cat "$WORK/tcpdump.err")"
  return 1
}

# wire_record_stop: ends the recording; returns 1 when tcpdump did not end
# as asked (status 0 on SIGINT), since a cut recording proves no absence.
wire_record_stop() {
  [[ -n ${WIRE_RECORDER:-} ]] || return 0
  pkill -INT -f -- "tcpdump -i $WIRE_IF -nn -U -w $WORK/wire.pcap"
  local status=0
  wait "$WIRE_RECORDER" || status=$?
  WIRE_RECORDER=""
  (( status == 0 )) && return 0
  echo "tcpdump ended with status $status: $(cat "$WORK/tcpdump.err")"
  return 1
}

# wire FILTER...: the recorded packets that match, one line each.
wire() { tcpdump -nn -r "$WORK/wire.pcap" "$@" 2>/dev/null; }
