#!/usr/bin/env bash
# ./run.sh builds only the targets of tools/demo/targets.sh: every program
# that the demo (tools/demo/*.sh) or a run on a real network
# (tools/run_network.sh) starts from the build folder must be among them, in
# each of the ways ./run.sh is started. No root, nothing built.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# How ./run.sh is started (environment; arguments) and the programs that run then.
cases=(
  "console, no display|;|tollard kelvane-classifyd"
  "a display|DISPLAY=:0;|tollard kelvane-classifyd kelvane-window"
  "Wayland|WAYLAND_DISPLAY=wayland-0;|tollard kelvane-classifyd kelvane-window"
  "console asked for with a display|DISPLAY=:0 DEMO_FRONT_END=console;|tollard kelvane-classifyd"
  "window asked for|DEMO_FRONT_END=window;|tollard kelvane-classifyd kelvane-window"
  "screenshots|DEMO_FRONT_END=screenshots;|tollard kelvane-classifyd kelvane-window-shots"
  "real network, with a display|DISPLAY=:0;-c scanner.conf|tollard kelvane-classifyd"
)
covered=" "
for case in "${cases[@]}"; do
  IFS='|' read -r name start programs <<< "$case"
  environment=${start%%;*}
  arguments=${start#*;}
  # shellcheck disable=SC2086
  targets=" $(env -u DISPLAY -u WAYLAND_DISPLAY -u DEMO_FRONT_END $environment "$top/tools/demo/targets.sh" $arguments | tr '\n' ' ')"
  for program in $programs; do
    [[ $targets == *" $program "* ]] || fail "$name: $program runs but is not built (targets:$targets)"
    covered+="$program "
  done
done

# Every program the scripts start from the build folder is in a case above.
started=$(grep -ohE '"\$build/[a-z]+/[a-z_-]+"' "$top"/tools/demo/*.sh "$top/tools/run_network.sh" |
  sed 's|.*/||; s|"||' | sort -u)
[ -n "$started" ] || fail "found no program that the scripts start"
for program in $started; do
  [[ $covered == *" $program "* ]] || fail "the scripts start $program, which no case above builds"
done

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "PASS ($(echo $started) checked)"
