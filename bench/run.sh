#!/usr/bin/env bash
# Small-request throughput of ChronodeApp on loopback, with a plain nginx
# answering a fixed body in the same run for reference. Every case runs wrk
# with keep-alive connections (1 and 16) for a bounded time and prints
# requests/s, the ratio to nginx, p99 latency and the count of error
# replies and socket errors.
#
# On a shared machine one run says little: ROUNDS runs every case that many
# times, nginx just before the server each time, and prints the medians
# (the ratio is taken within each round). BEFORE_DIR names the build folder
# of an older ChronodeApp to measure in the same rounds, on BEFORE_PORT.
#
# Add a request kind: write bench/<kind>.lua (method, headers, body) and add
# one line to CASES below.
#
#   BUILD_DIR=build DURATION=5s ROUNDS=3 [BEFORE_DIR=/tmp/old-build] bash bench/run.sh
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/server_setup.sh"
ROUNDS=${ROUNDS:-3}
CONNECTIONS=${CONNECTIONS:-"1 16"}
PORT=${PORT:-50190}
NGINX_PORT=${NGINX_PORT:-50191}
BEFORE_DIR=${BEFORE_DIR:-}
BEFORE_PORT=${BEFORE_PORT:-$((PORT + 2))}
DEVICE=1000c1

require wrk nginx curl
[ -z "$BEFORE_DIR" ] || [ -x "$BEFORE_DIR/ChronodeApp" ] || { echo "run.sh: $BEFORE_DIR/ChronodeApp is missing" >&2; exit 1; }

# label | port | path | script
server_cases() {  # prefix, port
  echo "$1PUT / liveness|$2|/|put_alive.lua"
  echo "$1rpc module getBackEndVersionList|$2|/rpc/|rpc_getBackEndVersionList.lua"
  echo "$1rpc device getSerial|$2|/rpc/$DEVICE|rpc_getSerial.lua"
}
CASES=("nginx fixed body|$NGINX_PORT|/|put_alive.lua")
while IFS= read -r line; do CASES+=("$line"); done < <(server_cases "" "$PORT")
if [ -n "$BEFORE_DIR" ]; then
  while IFS= read -r line; do CASES+=("$line"); done < <(server_cases "before: " "$BEFORE_PORT")
fi

# A port that already answers would be measured instead of the program started here.
for port in "$PORT" "$NGINX_PORT" ${BEFORE_DIR:+"$BEFORE_PORT"}; do
  if curl -s -m 1 -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null; then
    echo "run.sh: port $port is already in use; choose free ports (PORT, NGINX_PORT, BEFORE_PORT)" >&2
    exit 1
  fi
done

WORK=$(mktemp -d)
SERVER_PIDS=()
NGINX_PID=""
stop_server() {  # app, port, pid
  if kill -0 "$3" 2>/dev/null; then
    HOME=$WORK "$1" -p "$2" server -k >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$3" 2>/dev/null || break; sleep 0.1; done
    kill "$3" 2>/dev/null || true
  fi
}
cleanup() {
  [ ${#SERVER_PIDS[@]} -gt 0 ] && stop_server "$APP" "$PORT" "${SERVER_PIDS[0]}"
  [ ${#SERVER_PIDS[@]} -gt 1 ] && stop_server "$BEFORE_DIR/ChronodeApp" "$BEFORE_PORT" "${SERVER_PIDS[1]}"
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- the servers --------------------------------------------------------------
HOME=$WORK "$APP" -p "$PORT" --mock server >"$WORK/server.out" 2>"$WORK/server.err" &
SERVER_PIDS+=($!)
if [ -n "$BEFORE_DIR" ]; then
  HOME=$WORK "$BEFORE_DIR/ChronodeApp" -p "$BEFORE_PORT" --mock server >"$WORK/before.out" 2>"$WORK/before.err" &
  SERVER_PIDS+=($!)
fi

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

PORTS=("$PORT" "$NGINX_PORT")
[ -z "$BEFORE_DIR" ] || PORTS+=("$BEFORE_PORT")
for port in "${PORTS[@]}"; do
  for _ in $(seq 100); do alive "$port" && break; sleep 0.1; done
  alive "$port" || { echo "run.sh: nothing answers on port $port"; cat "$WORK"/*.err "$WORK/nginx/error.log" 2>/dev/null; exit 1; }
done

# The device cases need an open simulated device.
for port in "$PORT" ${BEFORE_DIR:+"$BEFORE_PORT"}; do
  HOME=$WORK "$APP" -p "$port" rpc --method createChronode --args "\"$DEVICE\"" >/dev/null 2>&1 ||
    echo "run.sh: opening the simulated device $DEVICE on port $port failed; the device case will show errors"
done

# --- the runs -----------------------------------------------------------------
# One line per run: round|label|conns|requests/s|p99 in ms|errors
for round in $(seq "$ROUNDS"); do
  for c in $CONNECTIONS; do
    for entry in "${CASES[@]}"; do
      IFS='|' read -r label port path script <<<"$entry"
      out=$(wrk -t1 -c"$c" -d"$DURATION" --latency -s "$HERE/$script" "http://127.0.0.1:$port$path" 2>&1) || true
      rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
      p99=$(awk '$1 == "99%" {v = $2 + 0; if ($2 ~ /us$/) v /= 1000; else if ($2 ~ /[0-9]s$/) v *= 1000; print v}' <<<"$out")
      # Error replies plus socket errors (connect, read, write, timeout).
      errors=$(awk '/Non-2xx or 3xx responses:/ {n += $NF}
                    /Socket errors:/ {gsub(",", ""); n += $4 + $6 + $8 + $10}
                    END {print n + 0}' <<<"$out")
      echo "$round|$label|$c|${rps:-0}|${p99:-0}|${errors:-0}" >>"$WORK/runs"
    done
  done
done

echo "$ROUNDS round(s) of $DURATION per case; medians over the rounds, ratio to nginx within each round"
printf '%-42s %5s %12s %10s %10s %8s\n' "case" "conns" "requests/s" "x nginx" "p99 ms" "errors"
awk -F'|' '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { key = $2 "|" $3; if (!(key in seen)) { seen[key] = 1; order[++count] = key }
    rps[key] = rps[key] " " $4; p99[key] = p99[key] " " $5; errors[key] += $6
    if ($2 == "nginx fixed body") nginx[$1 "|" $3] = $4
    run[NR] = $0 }
  END {
    for (r = 1; r <= NR; r++) { split(run[r], f, "|"); base = nginx[f[1] "|" f[3]]
      if (base > 0) ratio[f[2] "|" f[3]] = ratio[f[2] "|" f[3]] " " f[4] / base }
    for (i = 1; i <= count; i++) { key = order[i]; split(key, k, "|")
      printf "%-42s %5s %12.0f %10.2f %10.2f %8d\n", k[1], k[2], median(rps[key]), median(ratio[key]), median(p99[key]), errors[key] }
  }' "$WORK/runs"
