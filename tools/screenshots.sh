#!/usr/bin/env bash
# Pictures of the desktop window and its dialogs as PNG files, made on a real
# X server without a screen (Xvfb): main window, feedback dialog (short and
# with the correction), configuration dialog, About box, splash.
#   tools/screenshots.sh [BUILD_DIR [OUTDIR]]        a made-up office network, no
#                                                   network and no root needed
#   tools/screenshots.sh --lab [BUILD_DIR [OUTDIR]]  the demo on the namespace lab
#                                                   (root): the window is pictured
#                                                   DEMO_SCREENSHOT_SECONDS (default
#                                                   180) after the engine started
# OUTDIR defaults to run/screenshots (run/screenshots-lab with --lab).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
lab=no
if [ "${1:-}" = "--lab" ]; then
  lab=yes
  shift
fi
build=$(cd "${1:-$top/build}" && pwd)
default_out=$top/run/screenshots
[ $lab = yes ] && default_out=$top/run/screenshots-lab
out=${2:-$default_out}
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in xvfb-run; do
  command -v $tool > /dev/null || { echo "$tool is missing: tools/setup.sh --packages-only installs it" >&2; exit 1; }
done
[ -x "$build/gui/kelvane-window-shots" ] || cmake --build "$build" --target kelvane-window-shots kelvane-window -j2

# A private runtime folder keeps Qt quiet about a missing one.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
screen=(-a -s "-screen 0 1280x1024x24")

if [ $lab = no ]; then
  xvfb-run "${screen[@]}" "$build/gui/kelvane-window-shots" "$out"
else
  if [ "$(id -u)" -ne 0 ]; then
    echo "the lab needs root: sudo $0 --lab $*" >&2
    exit 1
  fi
  DEMO_FRONT_END=screenshots DEMO_SCREENSHOT_DIR="$out" \
    xvfb-run "${screen[@]}" "$top/tools/demo/demo.sh" "$build"
fi
ls -l "$out"/*.png
