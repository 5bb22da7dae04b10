#!/usr/bin/env bash
# The build targets that ./run.sh needs, one a line, for the same arguments:
# the engine and the service, and for the demo (no arguments) the window
# when it shows it: DEMO_FRONT_END=window, or a display ($DISPLAY or
# $WAYLAND_DISPLAY) unless DEMO_FRONT_END=console; the picture-taking
# window for DEMO_FRONT_END=screenshots. ./test.sh builds everything else.
#   tools/demo/targets.sh [RUN_SH_ARGUMENTS...]
set -euo pipefail
targets=(tollard kelvane-classifyd)
if [ $# -eq 0 ]; then
  case ${DEMO_FRONT_END:-} in
    console) ;;
    window) targets+=(kelvane-window) ;;
    screenshots) targets+=(kelvane-window-shots) ;;
    *) if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then targets+=(kelvane-window); fi ;;
  esac
fi
printf '%s\n' "${targets[@]}"
