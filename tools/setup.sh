#!/usr/bin/env bash
# Installs the Debian packages the project needs and builds it.
#   tools/setup.sh [--packages-only] [BUILD_DIR [SANITIZER [TARGET...]]]
# BUILD_DIR defaults to "build"; SANITIZER is "", "address" or "thread";
# TARGETs limit the build (e.g. unit_tests tollard), default everything.
# Package lists live in tools/packages/*.txt, one package per line, '#' comments.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

install_packages() {
  local wanted missing=()
  wanted=$(sed -e 's/#.*//' tools/packages/*.txt | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for pkg in $wanted; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# Further one-time preparations (certificates, data files) of the subsystems
# that need them; each script is idempotent.
run_preparations() {
  local step
  for step in tools/setup.d/*.sh; do
    [ -e "$step" ] && bash "$step"
  done
  return 0
}

install_packages
run_preparations
[ "${1:-}" = "--packages-only" ] && exit 0

build_dir=${1:-build}
sanitizer=${2:-}
targets=("${@:3}")
[ ${#targets[@]} -gt 0 ] || targets=(all)
cmake -S . -B "$build_dir" -DKELVANE_SANITIZE="$sanitizer" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"
