#!/usr/bin/env bash
# The demo: the whole job on the namespace lab (lab/), the embedded default
# network. Brings the lab up, starts kelvane-classifyd over HTTPS in the
# agent's namespace with the local CA (tools/setup.d/certs.sh), prepares the
# run folder run/demo (configuration for the lab's agent interface,
# RootCert.pem) and starts the engine there with its console on this
# terminal. Live progress lines follow until every lab host is classified
# (or a bound, DEMO_BOUND_SECONDS, default 600), then one table of all hosts.
# "exit" or Ctrl-C stops engine, service and lab; nothing is left running.
# With a display ($DISPLAY or $WAYLAND_DISPLAY) the engine runs in the
# desktop window (kelvane-window) instead: closing it ends the demo.
#   tools/demo/demo.sh BUILD_DIR
# DEMO_FRONT_END: "console" or "window" (default: window with a display);
# "screenshots" pictures the window and its dialogs into DEMO_SCREENSHOT_DIR
# after DEMO_SCREENSHOT_SECONDS (default 180) and ends (tools/screenshots.sh).
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
kvlab=$top/lab/kvlab
run_dir=$top/run/demo
bound=${DEMO_BOUND_SECONDS:-600}
service_port=8443

say() { printf '[demo] %s\n' "$*"; }

agent_ns=$("$kvlab" get host.agent.ns)
iface=$("$kvlab" get host.agent.if)
prefix=$("$kvlab" get prefix)

service_pid=""
monitor_pid=""
cleanup() {
  trap - EXIT INT TERM
  [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  say "stopping the lab"
  "$kvlab" down > /dev/null 2>&1
  local left_ns left_proc
  left_ns=$(ip netns list 2>/dev/null | awk -v p="$prefix" 'index($1, p) == 1 { print $1 }')
  left_proc=$(pgrep -f -- "$build/(engine/tollard|gui/kelvane-window|server/kelvane-classifyd)" || true)
  if [ -z "$left_ns" ] && [ -z "$left_proc" ]; then
    say "stopped: no lab namespace and no engine or service process is left"
  else
    say "WARNING: left behind: namespaces [${left_ns//$'\n'/ }] processes [${left_proc//$'\n'/ }]"
    return 1
  fi
}
trap cleanup EXIT
# Ctrl-C reaches the engine too, which shuts down in order; the clean-up
# then runs when it has ended. A terminal that goes away (a closed pipe, a
# hang-up) must not stop the clean-up either.
trap 'say "interrupted: stopping"' INT TERM HUP
trap '' PIPE

say "bringing up the lab (namespaces $prefix*, addresses in 198.18.0.0/15, no route out)"
"$kvlab" up > /dev/null || { say "the lab did not come up"; exit 1; }

mkdir -p "$run_dir"
rm -rf "$run_dir/output" "$run_dir/scanner.log" "$run_dir/kelvane-classifyd.db"
cp "$top/certs/RootCert.pem" "$run_dir/RootCert.pem"
cat > "$run_dir/scanner.conf" <<CONF
# The demo's engine configuration (written by tools/demo/demo.sh).
iface=$iface
home_net=$("$kvlab" get local_net),$("$kvlab" get remote_net)
classification_server=localhost:$service_port
logfile=scanner.log
# One thread per host and a roomier limit than the default 100 kbit/s: the
# lab is on this machine, and every host's plan runs at once.
scan_threads=32
bw_limit=1000
early_classification=1
report_interval=5
# The switch scan asks the lab's switch (lab/device_configs/sw1.yaml) with
# the project's switch scripts.
switch_scripts=$top/switches/SwitchQuery
switch_dir=$top/lab/device_configs
CONF

say "starting kelvane-classifyd over HTTPS in $agent_ns (localhost:$service_port)"
ip netns exec "$agent_ns" "$build/server/kelvane-classifyd" --cert "$top/certs/server.pem" \
  --key "$top/certs/server.key" --https-port "$service_port" --no-http \
  --db "$run_dir/kelvane-classifyd.db" > "$run_dir/classifyd.log" 2>&1 &
service_pid=$!
for (( waited = 0; waited < 100; ++waited )); do
  ip netns exec "$agent_ns" bash -c "exec 3<>/dev/tcp/127.0.0.1/$service_port" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { say "the service did not start: see $run_dir/classifyd.log"; exit 1; }
  sleep 0.1
done

/usr/bin/python3 "$top/tools/demo/progress.py" "$run_dir" "$top/lab/topology.conf" --bound "$bound" &
monitor_pid=$!

front_end=${DEMO_FRONT_END:-}
if [ -z "$front_end" ]; then
  front_end=console
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/gui/kelvane-window" ] && front_end=window
fi
cd "$run_dir" || exit 1
case $front_end in
  window)
    say "starting the engine in $run_dir in the desktop window; its console is the window's"
    say "Kelvane Console panel (help, device list); closing the window ends the demo"
    ip netns exec "$agent_ns" "$build/gui/kelvane-window"
    status=$?
    ;;
  screenshots)
    shots=${DEMO_SCREENSHOT_DIR:-$top/run/screenshots}
    say "picturing the window in ${DEMO_SCREENSHOT_SECONDS:-180} s into $shots"
    ip netns exec "$agent_ns" "$build/gui/kelvane-window-shots" "$shots" --engine "${DEMO_SCREENSHOT_SECONDS:-180}"
    status=$?
    ;;
  *)
    say "starting the engine in $run_dir; its console is yours (help, device list, exit)"
    ip netns exec "$agent_ns" "$build/engine/tollard" -c scanner.conf
    status=$?
    ;;
esac
say "the engine ended (status $status)"
exit $status
