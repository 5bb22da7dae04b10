#!/usr/bin/env bash
# Sets up the machine, builds, and starts the engine's console program.
# Extra arguments go to the program, e.g. ./run.sh -c scanner.conf
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
exec build/engine/tollard "$@"
