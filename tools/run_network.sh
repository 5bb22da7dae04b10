#!/usr/bin/env bash
# The engine on a real network, with the configuration file the user gives.
#   tools/run_network.sh BUILD_DIR -c FILE [other tollard options]
# The engine runs in FILE's folder (its log, reports and RootCert.pem live
# there). When FILE names no classification_server, or one on this machine
# (localhost, 127.0.0.1), the bundled kelvane-classifyd is started for the
# run with the local CA of tools/setup.d/certs.sh, and that CA's certificate
# is put in FILE's folder as RootCert.pem unless one is there already.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: run_network.sh BUILD_DIR -c FILE [options]}
shift

config=""
args=("$@")
for (( i = 0; i < ${#args[@]}; ++i )); do
  [ "${args[i]}" = "-c" ] && config=${args[i + 1]:-}
done
if [ -z "$config" ] || [ ! -f "$config" ]; then
  echo "usage: ./run.sh -c FILE    (FILE: the engine's configuration, see config/README.md)" >&2
  exit 2
fi
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")
work=$(dirname "$config")
for (( i = 0; i < ${#args[@]}; ++i )); do
  [ "${args[i]}" = "-c" ] && args[i + 1]=$config
done

server=$(sed -n 's/^[[:space:]]*classification_server[[:space:]]*=[[:space:]]*//p' "$config" | tail -1 | tr -d '[:space:]')
server=${server:-localhost:8443}
host=${server%:*}
port=${server##*:}

service_pid=""
stop_service() { [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null; }
trap stop_service EXIT
trap 'echo "interrupted: stopping"' INT TERM

if [ "$host" = localhost ] || [ "$host" = 127.0.0.1 ]; then
  [ -f "$work/RootCert.pem" ] || cp "$top/certs/RootCert.pem" "$work/RootCert.pem"
  echo "Starting the bundled kelvane-classifyd on 127.0.0.1:$port (log: $work/classifyd.log)"
  "$build/server/kelvane-classifyd" --cert "$top/certs/server.pem" --key "$top/certs/server.key" \
    --https-port "$port" --no-http --db "$work/kelvane-classifyd.db" > "$work/classifyd.log" 2>&1 &
  service_pid=$!
else
  echo "Using the classification service at $server (RootCert.pem in $work must hold its CA)"
fi

cd "$work" || exit 1
"$build/engine/tollard" "${args[@]}"
