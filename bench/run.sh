#!/usr/bin/env bash
# Small-request throughput of ChronodeApp on loopback, with a plain nginx
# answering a fixed body in the same run for reference. Every case runs wrk
# with keep-alive connections (1 and 16) for a bounded time and prints
# requests/s, p99 latency and the count of error replies and socket errors.
#
# Add a request kind: write bench/<kind>.lua (method, headers, body) and add
# one line to CASES below.
#
#   BUILD_DIR=build DURATION=5s bash bench/run.sh
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${BUILD_DIR:-$ROOT/build}
[[ $BUILD = /* ]] || BUILD=$ROOT/$BUILD
APP=$BUILD/ChronodeApp
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-"1 16"}
PORT=${PORT:-50190}
NGINX_PORT=${NGINX_PORT:-50191}
DEVICE=1000c1

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$APP" ] || { echo "run.sh: $APP is missing: build the ChronodeApp target first" >&2; exit 1; }

# label | port | path | script
CASES=(
  "nginx fixed body|$NGINX_PORT|/|put_alive.lua"
  "PUT / liveness|$PORT|/|put_alive.lua"
  "rpc module getBackEndVersionList|$PORT|/rpc/|rpc_getBackEndVersionList.lua"
  "rpc device getSerial|$PORT|/rpc/$DEVICE|rpc_getSerial.lua"
)

WORK=$(mktemp -d)
SERVER_PID=""
NGINX_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    HOME=$WORK "$APP" -p "$PORT" server -k >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$SERVER_PID" 2>/dev/null || true
  fi
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- the server ---------------------------------------------------------------
HOME=$WORK "$APP" -p "$PORT" --mock server >"$WORK/server.out" 2>"$WORK/server.err" &
SERVER_PID=$!

# --- nginx with its own configuration, not the system service ----------------
mkdir -p "$WORK/nginx/tmp"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / { default_type text/plain; return 200 "I am alive"; }
  }
}
CONF
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!

ready() { curl -s -m 1 -X PUT -H 'Content-Length: 0' "http://127.0.0.1:$1/" 2>/dev/null | grep -q "I am alive"; }
for _ in $(seq 100); do ready "$PORT" && ready "$NGINX_PORT" && break; sleep 0.1; done
ready "$PORT" || { echo "run.sh: the server did not start"; cat "$WORK/server.err"; exit 1; }
ready "$NGINX_PORT" || { echo "run.sh: nginx did not start"; cat "$WORK/nginx/error.log"; exit 1; }

# The device case needs an open simulated device.
HOME=$WORK "$APP" -p "$PORT" rpc --method createChronode --args "\"$DEVICE\"" >/dev/null 2>&1 ||
  echo "run.sh: opening the simulated device $DEVICE failed; the device case will show errors"

# --- the runs -----------------------------------------------------------------
printf '%-34s %5s %12s %10s %8s\n' "case" "conns" "requests/s" "p99" "errors"
for entry in "${CASES[@]}"; do
  IFS='|' read -r label port path script <<<"$entry"
  for c in $CONNECTIONS; do
    out=$(wrk -t1 -c"$c" -d"$DURATION" --latency -s "$HERE/$script" "http://127.0.0.1:$port$path" 2>&1) || true
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    # Error replies plus socket errors (connect, read, write, timeout).
    errors=$(awk '/Non-2xx or 3xx responses:/ {n += $NF}
                  /Socket errors:/ {gsub(",", ""); n += $4 + $6 + $8 + $10}
                  END {print n + 0}' <<<"$out")
    printf '%-34s %5s %12s %10s %8s\n' "$label" "$c" "${rps:-?}" "${p99:-?}" "${errors:-0}"
  done
done
