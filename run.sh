#!/usr/bin/env bash
# Sets up the machine, builds what it runs, and runs Kelvane.
#   ./run.sh            the demo: the namespace lab as the network, the bundled
#                       classification service, the engine and its console
#                       (tools/demo/demo.sh); in the desktop window
#                       (kelvane-window) when a display is there ($DISPLAY or
#                       $WAYLAND_DISPLAY), on the terminal otherwise
#                       (DEMO_FRONT_END=console forces the terminal)
#   ./run.sh -c FILE    a real network: the engine with the configuration FILE,
#                       and the bundled service unless FILE names another one
#                       (tools/run_network.sh; read README.md first)
# Capturing and sending frames, and the lab, need root: the script asks sudo.
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" -ne 0 ]; then
  # The window, run as root, still needs the user's display and its key.
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
  fi
  exec sudo --preserve-env=DEMO_BOUND_SECONDS,DEMO_FRONT_END,DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR \
    "$0" "$@"
fi
# Only what is run (tools/demo/targets.sh): the engine, the service, and
# the window when the demo shows it. ./test.sh builds the tests.
mapfile -t targets < <(tools/demo/targets.sh "$@")
[ ${#targets[@]} -gt 0 ] || { echo "tools/demo/targets.sh named no target" >&2; exit 1; }
tools/setup.sh build "" "${targets[@]}"
if [ $# -eq 0 ]; then
  exec tools/demo/demo.sh "$PWD/build"
fi
exec tools/run_network.sh "$PWD/build" "$@"
