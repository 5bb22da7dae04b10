#!/usr/bin/env bash
# Many engines, one store: a temporary PostgreSQL server (its own directory,
# Unix socket only), two kelvane-classifyd instances on loopback HTTPS ports
# sharing it, and the load client (classifyd_many_engines) simulating
# ENGINES engines, each with its own token, for SECONDS seconds at most.
# Prints throughput, p50/p99 latency and errors per operation and instance,
# the correction check (a correction made through instance 1 answered by
# instance 2) and what the shared database holds afterwards. Everything it
# started is stopped at the end, whatever happens.
#
#   bench/classifyd/many_engines.sh [SECONDS [ENGINES]]
#
# Environment: BUILD (build directory, default build), THREADS (client
# threads, 16), WORKERS (per instance, 8), KEEPALIVE=1 (reuse connections;
# by default every request opens a new TLS connection, as the engine does),
# OUTAGE=1 (stop the database for 2 s at 60% of the run: classifications go
# on from the rules; SubmitEvidence is refused until the instances are back
# on the database, which they log).
# Needs: Debian's postgresql, the build's kelvane-classifyd and
# classifyd_many_engines, and certs/ (tools/setup.d/certs.sh makes it).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build}
seconds=${1:-30}
engines=${2:-200}
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -ge 2 && "$seconds" -le 600 ]] || { echo "SECONDS: 2..600" >&2; exit 2; }
[[ "$engines" =~ ^[0-9]+$ && "$engines" -ge 4 && "$engines" -le 2000 ]] || { echo "ENGINES: 4..2000" >&2; exit 2; }

service=$build/server/kelvane-classifyd
client=$build/bench/classifyd/classifyd_many_engines
for program in "$service" "$client"; do
  [ -x "$program" ] || { echo "missing $program (cmake --build $build --target kelvane-classifyd classifyd_many_engines)" >&2; exit 2; }
done
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$pgbin" ] && [ -x "$pgbin/postgres" ] || { echo "needs Debian's postgresql package" >&2; exit 2; }
[ -s "$top/certs/server.pem" ] || bash "$top/tools/setup.d/certs.sh" >/dev/null

work=$(mktemp -d /tmp/kelvane-many-engines-XXXXXX)
as_db_user=()  # PostgreSQL refuses to run as root
if [ "$(id -u)" -eq 0 ]; then
  db_user=postgres
  getent passwd postgres >/dev/null || db_user=nobody
  chown "$db_user" "$work"
  as_db_user=(runuser -u "$db_user" --)
fi
pg_ctl() { "${as_db_user[@]}" "$pgbin/pg_ctl" -D "$work/data" "$@"; }
instances=()

cleanup() {
  local pid
  for pid in "${instances[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${instances[@]}"; do
    timeout 20 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  done
  if [ -f "$work/data/postmaster.pid" ]; then
    pg_ctl -m fast -w -t 20 stop >/dev/null 2>&1 || pg_ctl -m immediate -w -t 10 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== PostgreSQL $("$pgbin/postgres" --version | awk '{print $3}') in $work (Unix socket only)"
"${as_db_user[@]}" "$pgbin/initdb" -D "$work/data" -A trust -U kelvane -E UTF8 --locale=C >"$work/initdb.log" 2>&1
pg_ctl -l "$work/postgres.log" -w -t 30 -o "-k $work -c listen_addresses= -c max_connections=100" start >/dev/null
"$pgbin/createdb" -h "$work" -U kelvane kelvane
connection="host=$work dbname=kelvane user=kelvane"

echo "== $engines engines, each with its own token"
"$client" --make-engines "$engines" "$work/tokens.txt" "$work/engines.txt"

port=""
start_instance() {  # sets port to the HTTPS port of the new instance
  local n=$1 log="$work/instance$1.log"
  port=""
  "$service" --cert "$top/certs/server.pem" --key "$top/certs/server.key" --https-port 0 --no-http \
    --postgres "$connection" --engines "$work/engines.txt" --workers "${WORKERS:-8}" >"$log" 2>&1 &
  instances+=($!)
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^kelvane-classifyd: HTTPS on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "instance $n did not start:" >&2; cat "$log" >&2; return 1; }
}
start_instance 1
port1=$port
start_instance 2
port2=$port
echo "== instances on https://127.0.0.1:$port1 and https://127.0.0.1:$port2, one feedback database"

if [ "${OUTAGE:-0}" = 1 ]; then
  (
    sleep $((seconds * 3 / 5))
    pg_ctl -m fast -w -t 20 stop >/dev/null
    echo "== database stopped (fast shutdown) at $(date +%T)"
    sleep 2
    pg_ctl -l "$work/postgres.log" -w -t 30 -o "-k $work -c listen_addresses= -c max_connections=100" start >/dev/null
    echo "== database started again at $(date +%T)"
  ) &
  outage=$!
fi

status=0
"$client" --tokens "$work/tokens.txt" --cafile "$top/certs/RootCert.pem" --seconds "$seconds" \
  --threads "${THREADS:-16}" ${KEEPALIVE:+--keep-alive} \
  --url "https://127.0.0.1:$port1/api/classification" --url "https://127.0.0.1:$port2/api/classification" || status=$?
[ -z "${outage:-}" ] || wait "$outage"

echo "== the shared database afterwards"
"$pgbin/psql" -h "$work" -U kelvane -d kelvane -At -F ' ' -c \
  "SELECT count(*) || ' votes by ' || count(DISTINCT engine) || ' engines on ' || count(DISTINCT signature) ||
          ' kinds of device' FROM engine_votes" \
  -c "SELECT documents || ' evidence documents, ' || bytes || ' bytes' FROM evidence_totals"
echo "== what the instances logged about their store"
grep -h "feedback" "$work"/instance*.log | sed 's/^/  /' || true
exit "$status"
