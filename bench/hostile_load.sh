#!/usr/bin/env bash
# A new client's latency while the server holds 500 idle keep-alive
# connections and 64 senders that trickle one byte a second, and the
# server's memory around one request at the RPC body limit (each body a
# well-formed call; a list of millions of small numbers is refused with 413
# for holding too many values, one byte past the limit for its size).
# Figures are printed; nothing is judged here.
#
#   BUILD_DIR=build DURATION=5s bash bench/hostile_load.sh
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/server_setup.sh"
# Below the range the system hands out as clients' own ports (32768-60999 on
# Linux): on a busy machine a connection elsewhere can hold one of the three
# ports used here, and that server cannot start.
PORT=${PORT:-30192}
IDLE=${IDLE:-500}
SLOW=${SLOW:-64}
# The RPC route's body limit (route_table.h).
LIMIT_BYTES=${LIMIT_BYTES:-$((8 << 20))}

require wrk curl

WORK=$(mktemp -d)
TRICKLE_PID=""
cleanup() {
  [ -n "$TRICKLE_PID" ] && kill "$TRICKLE_PID" 2>/dev/null || true
  stop_simulated_server
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

start_simulated_server

rss() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$SERVER_PID/status"; }
latency() {  # label, then wrk's p50 and p99 for one client opening a connection per request
  local out
  out=$(wrk -t1 -c1 -d"$DURATION" --latency -H 'Connection: close' -s "$HERE/put_alive.lua" "http://127.0.0.1:$PORT/" 2>&1) || true
  printf '%-44s p50 %8s  p99 %8s  requests/s %8s\n' "$1" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
    "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
}

echo "--- a new client per request (PUT /), $DURATION"
latency "quiet server"

# Idle connections: opened and left alone.
IDLE_FDS=()
for i in $(seq "$IDLE"); do
  eval "exec {fd}<>/dev/tcp/127.0.0.1/$PORT"
  IDLE_FDS+=("$fd")
done
# Slow senders: a request header one byte a second.
SLOW_FDS=()
for i in $(seq "$SLOW"); do
  eval "exec {fd}<>/dev/tcp/127.0.0.1/$PORT"
  SLOW_FDS+=("$fd")
done
(
  text="POST /rpc/ HTTP/1.1\r\nHost: localhost\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  for ((i = 0; i < ${#text}; i++)); do
    for fd in "${SLOW_FDS[@]}"; do printf '%s' "${text:i:1}" >&"$fd" 2>/dev/null || true; done
    sleep 1
  done
) &
TRICKLE_PID=$!
sleep 1
latency "with $IDLE idle and $SLOW slow connections"
echo "server RSS with them open: $(rss VmRSS) kB"

echo "--- memory around one RPC request at the body limit ($LIMIT_BYTES bytes)"
kill "$TRICKLE_PID" 2>/dev/null || true
TRICKLE_PID=""
for fd in "${IDLE_FDS[@]}" "${SLOW_FDS[@]}"; do eval "exec $fd>&-"; done
sleep 1
# A request body of exactly LIMIT_BYTES bytes that is a well-formed call
# (chronodeExists answers false): "text" is one long argument, "floats" and
# "zeros" a long number list in a member the envelope does not read, so the
# whole of it is decoded and let go of. "zeros" holds more values than a
# request may (rpc_envelope.h), so it is weighed and refused, not decoded.
# "over" is one byte past the limit. "members" is smaller: an object of as
# many members as the bound lets through (199 000), whose time tells that
# repeated names are not looked for one by one. Its ratio is to the limit
# too, as the other rows'.
body() {
  # `yes` ends on a broken pipe by design: not a failure here.
  set +o pipefail
  local head='{"method": "chronodeExists", "params": {"args": [' tail='], "kwargs": {}}}'
  case "$1" in
    text)
      local fill=$((LIMIT_BYTES - ${#head} - ${#tail}))
      { printf '%s"' "$head"; head -c $((fill - 2)) /dev/zero | tr '\0' 'a'; printf '"%s' "$tail"; } ;;
    floats) number_list '0.1234567891,' ;;
    zeros) number_list '0,' ;;
    over) { body text; printf ' '; } ;;
    members)
      printf '%s' '{"method": "chronodeExists", "params": {"args": ["1000c1"], "kwargs": {}}, "padding": {'
      seq 0 198999 | awk '{printf "%s\"k%d\": 0", (NR > 1 ? ", " : ""), $1}'
      printf '}}' ;;
  esac
  set -o pipefail
}
# Whole items ("item" ends in its comma), a last 0 and blanks up to the limit:
# cutting the items at a byte count could leave "00", which is no JSON number.
number_list() {
  local head='{"method": "chronodeExists", "params": {"args": ["1000c1"], "kwargs": {}}, "padding": [' tail=']}'
  local fill=$((LIMIT_BYTES - ${#head} - ${#tail} - 1))
  local whole=$((fill / ${#1} * ${#1}))
  printf '%s' "$head"
  yes "$1" | tr -d '\n' | head -c "$whole"
  printf '0%*s%s' $((fill - whole)) '' "$tail"
}
printf '%-8s %12s %12s %12s %14s %8s %8s  %s\n' "body" "idle kB" "peak kB" "after kB" "peak-idle/body" "seconds" "status" \
  "refusal"
for kind in text floats zeros over members; do
  body "$kind" >"$WORK/body.$kind"
  idle=$(rss VmRSS)
  # VmHWM is the process's peak so far: reset it before each request.
  echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null || true
  read -r status seconds < <(curl -s -o "$WORK/reply" -w '%{http_code} %{time_total}\n' \
    -H 'Content-Type: application/json' --data-binary @"$WORK/body.$kind" "http://127.0.0.1:$PORT/rpc/")
  # A refusal's reason is the last line of its reply ("413: Payload Too Large" alone for the size).
  refusal=""
  [ "$status" -ge 400 ] && refusal="refused: $(tail -n 1 "$WORK/reply" | cut -c 1-70)"
  sleep 0.5
  peak=$(rss VmHWM)
  after=$(rss VmRSS)
  ratio=$(awk -v p="$peak" -v i="$idle" -v b="$LIMIT_BYTES" 'BEGIN {printf "%.2f", (p - i) * 1024 / b}')
  printf '%-8s %12s %12s %12s %14s %8s %8s  %s\n' "$kind" "$idle" "$peak" "$after" "$ratio" "$seconds" "$status" \
    "$refusal"
done

# ---- A replay of a FIFO -------------------------------------------------------
# Opening a FIFO for reading waits for a writer. A replay of one must be
# refused at once, and neither the device's other calls nor the stop may
# wait behind it. Virtual devices replay only in the stand-in library, so
# this part runs a server of its own without --mock, on the next port.
echo "--- a replay of a FIFO on a virtual device (a server without --mock on port $((PORT + 1)))"
(
  fifo_port=$((PORT + 1))
  mkdir -p "$WORK/fifo-home"
  mkfifo "$WORK/tags.fifo"
  HOME=$WORK/fifo-home "$APP" -p "$fifo_port" server >"$WORK/fifo-server.out" 2>&1 &
  fifo_pid=$!
  trap 'kill -KILL $fifo_pid 2>/dev/null || true' EXIT
  for _ in $(seq 100); do alive "$fifo_port" && break; sleep 0.1; done
  # scope, method, JSON arguments, reply file: prints the status and seconds.
  call() {
    curl -s -m 10 -o "$4" -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
      -d "{\"method\": \"$2\", \"params\": {\"args\": $3, \"kwargs\": {}}}" "http://127.0.0.1:$fifo_port/rpc/$1" || true
  }
  call "" createChronodeVirtual '["fifo1"]' "$WORK/fifo-created" >/dev/null
  call fifo1 replay "[\"$WORK/tags.fifo\"]" "$WORK/fifo-reply" >"$WORK/fifo-replay" &
  replay_pid=$!
  sleep 1
  read -r other_status other_seconds < <(call fifo1 getReplayProgress '[]' "$WORK/fifo-other")
  wait "$replay_pid"
  read -r replay_status replay_seconds <"$WORK/fifo-replay"
  printf '%-44s %8s %10s  %s\n' "call (curl gives up after 10 s: status 000)" "status" "seconds" "reply"
  printf '%-44s %8s %10s  %s\n' "replay of the FIFO" "$replay_status" "$replay_seconds" \
    "$(tail -n 1 "$WORK/fifo-reply" 2>/dev/null | cut -c 1-120)"
  printf '%-44s %8s %10s\n' "getReplayProgress, sent 1 s after it" "$other_status" "$other_seconds"
  # The stop: SIGTERM, then up to 15 s for the process to end.
  stop_start=$(date +%s.%N)
  kill -TERM "$fifo_pid"
  for _ in $(seq 150); do kill -0 "$fifo_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$fifo_pid" 2>/dev/null; then
    stopped="still running after 15 s"
  else
    stopped=$(awk -v a="$stop_start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
  fi
  printf '%-44s %8s %10s\n' "SIGTERM to the end of the process" "" "$stopped"
)

# ---------------------------------------------------------------------------
# Large measurements: what one request may cost the registry. A histogram of
# 2^24 bins (its record carries the whole index) and one of 2^25 (read whole,
# batched and reduced to a view one pixel wide), and how many 2^25-bin
# histograms the bins budget lets one server hold. "other call" is how long
# a small RPC sent 0.2 s into the request waited for its answer.
echo "--- large measurements"
rpc_to() {  # route tail, method, args: prints status, seconds and reply bytes
  curl -s -o "$WORK/reply" -w '%{http_code} %{time_total} %{size_download}\n' -H 'Content-Type: application/json' \
    -d "{\"method\": \"$2\", \"params\": {\"args\": $3, \"kwargs\": {}}}" "http://127.0.0.1:$PORT/rpc/$1"
}
measure() {  # label, route tail, method, args
  echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null || true
  local idle other
  idle=$(rss VmRSS)
  rpc_to "$2" "$3" "$4" >"$WORK/figures" &
  local request=$!
  sleep 0.2
  other=$(curl -s -o /dev/null -w '%{time_total}' -H 'Content-Type: application/json' \
    -d '{"method": "chronodeExists", "params": {"args": ["1000c1"], "kwargs": {}}}' "http://127.0.0.1:$PORT/rpc/")
  wait "$request"
  read -r status seconds bytes <"$WORK/figures"
  printf '%-40s %6s %8s %12s %10s %10s\n' "$1" "$status" "$seconds" "$bytes" "$(($(rss VmHWM) - idle))" "$other"
}
histogram() {  # bins: the new measurement's id
  rpc_to "" createMeasurement "[\"1000c1\", \"Histogram\", [1, 2, 10, $1], {}, [], [], {}, {}]" >/dev/null
  head -c 40 "$WORK/reply" | sed -E 's/^\["([0-9]+)".*/\1/'
}
rpc_to "" createChronode '["1000c1"]' >/dev/null
printf '%-40s %6s %8s %12s %10s %10s\n' "request" "status" "seconds" "reply bytes" "peak+ kB" "other call"
measure "createMeasurement Histogram 2^24" "" createMeasurement \
  '["1000c1", "Histogram", [1, 2, 10, 16777216], {}, [], [], {}, {}]'
BIG=$(head -c 40 "$WORK/reply" | sed -E 's/^\["([0-9]+)".*/\1/')
measure "device getSettings (2^24 index)" "1000c1" getSettings '[]'
measure "getMeasurementSettings (2^24)" "1000c1/$BIG" getMeasurementSettings '[]'
measure "toDict (2^24 index)" "" toDict '[]'
rpc_to "" removeMeasurementById "[\"$BIG\"]" >/dev/null
HUGE=$(histogram 33554432)
measure "getDataForView 2^25, width 1" "1000c1/$HUGE" getDataForView '[1]'
measure "getDataForView 2^25, width 2000" "1000c1/$HUGE" getDataForView '[2000]'
measure "runMeasurementFunctions 4 x getData 2^25" "" runMeasurementFunctions \
  "[[[\"$HUGE\", \"getData\"], [\"$HUGE\", \"getData\"], [\"$HUGE\", \"getData\"], [\"$HUGE\", \"getData\"]]]"
measure "runMeasurementFunctions 1001 calls" "" runMeasurementFunctions \
  "[[$(for i in $(seq 1001); do printf '%s["%s", "isRunning"]' "$([ "$i" -gt 1 ] && echo ', ')" "$HUGE"; done)]]"
# The budget: 2^25-bin histograms until one is refused.
held=1
while :; do
  read -r status _ _ < <(rpc_to "" createMeasurement '["1000c1", "Histogram", [1, 2, 10, 33554432], {}, [], [], {}, {}]')
  [ "$status" = 200 ] || break
  held=$((held + 1))
  [ "$held" -ge 8 ] && break
done
echo "2^25-bin histograms held: $held, then status $status: $(tail -n 1 "$WORK/reply" | cut -c 1-150)"
echo "server RSS holding them: $(rss VmRSS) kB"

# ---------------------------------------------------------------------------
# Descriptor limit: a server held to 1,024 descriptors (soft and hard, so it
# cannot raise its own) while one client keeps 1,100 idle connections open.
# Figures: how long a new client waits for its answer (a lock-out lasts the
# 60 s idle time-out; the wait is cut at 70 s), and the descriptors the
# server holds meanwhile.
echo "--- descriptor limit: 1,100 idle connections from one client, the server held to 1,024 descriptors"
require prlimit
FD_PORT=$((PORT + 2))
FD_SERVER_PID=""
trap '[ -n "$FD_SERVER_PID" ] && kill -KILL "$FD_SERVER_PID" 2>/dev/null; cleanup' EXIT
ulimit -n "$(ulimit -Hn)"
HOME=$WORK prlimit --nofile=1024:1024 "$APP" -p "$FD_PORT" --mock server >"$WORK/fd_server.out" 2>"$WORK/fd_server.err" &
FD_SERVER_PID=$!
for _ in $(seq 100); do alive "$FD_PORT" && break; sleep 0.1; done
if ! kill -0 "$FD_SERVER_PID" 2>/dev/null; then
  # No figures from a server that is not there (the port taken, say).
  echo "the server on port $FD_PORT did not start: $(tail -n 1 "$WORK/fd_server.err")"
else
  HELD_FDS=()
  for i in $(seq 1100); do
    eval "exec {fd}<>/dev/tcp/127.0.0.1/$FD_PORT" 2>/dev/null && HELD_FDS+=("$fd")
  done
  sleep 1
  read -r status seconds < <(curl -s -o /dev/null -m 70 -X PUT -H 'Content-Length: 0' \
    -w '%{http_code} %{time_total}\n' "http://127.0.0.1:$FD_PORT/") || true
  printf '%-44s %8s s  status %s  (%s connections held, server descriptors %s)\n' "a new client's answer" "$seconds" \
    "$status" "${#HELD_FDS[@]}" "$(ls "/proc/$FD_SERVER_PID/fd" | wc -l)"
  for fd in "${HELD_FDS[@]}"; do eval "exec $fd>&-"; done
fi
kill -TERM "$FD_SERVER_PID" 2>/dev/null || true
wait "$FD_SERVER_PID" 2>/dev/null || true
FD_SERVER_PID=""

# ---- Flat documents ----------------------------------------------------------
# A configuration document is read in time linear in its size and off the I/O
# thread. An upload whose document is one flat object of N members (with no
# devices, so it is applied and changes nothing), and the slowest liveness
# request (PUT /) sent while it ran. "json body" posts such an object as a
# plain JSON body twice at once: read for its action, never applied.
echo "--- flat documents: one object of N members"
flat_object() {  # first N members
  seq 0 $(($1 - 1)) | awk '{printf "%s\"k%d\": 0", (NR > 1 ? ", " : ""), $1}'
}
running_any() {
  local pid
  for pid; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}
slowest_put_while() {  # the slowest PUT / while any of these processes runs, in seconds
  local worst=0 t
  while running_any "$@"; do
    t=$(curl -s -o /dev/null -m 120 -w '%{time_total}' -X PUT -H 'Content-Length: 0' "http://127.0.0.1:$PORT/" || echo 120)
    worst=$(awk -v a="$worst" -v b="$t" 'BEGIN {print (b > a ? b : a)}')
    sleep 0.05
  done
  echo "$worst"
}
printf '%-10s %10s %10s %8s %10s %14s\n' "case" "members" "bytes" "status" "seconds" "slowest PUT s"
for members in 160000 320000 1000000; do
  { printf '{"chronodes": [], "padding": {'; flat_object "$members"; printf '}}'; } >"$WORK/flat.json"
  curl -s -o "$WORK/reply" -w '%{http_code} %{time_total}\n' -F "file=@$WORK/flat.json" \
    "http://127.0.0.1:$PORT/upload?method=load_configuration" >"$WORK/figures" &
  upload=$!
  slowest=$(slowest_put_while "$upload")
  wait "$upload" || true
  read -r status seconds <"$WORK/figures"
  printf '%-10s %10s %10s %8s %10s %14s\n' "document" "$members" "$(stat -c %s "$WORK/flat.json")" "$status" \
    "$seconds" "$slowest"
done
{ printf '{"method": "load_configuration", "padding": {'; flat_object 125000; printf '}}'; } >"$WORK/flat.json"
pids=()
for i in 1 2; do
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
    --data-binary @"$WORK/flat.json" "http://127.0.0.1:$PORT/upload" >"$WORK/figures.$i" &
  pids+=($!)
done
slowest=$(slowest_put_while "${pids[@]}")
wait "${pids[@]}" || true
for i in 1 2; do
  read -r status seconds <"$WORK/figures.$i"
  printf '%-10s %10s %10s %8s %10s %14s\n' "json body" 125000 "$(stat -c %s "$WORK/flat.json")" "$status" "$seconds" \
    "$slowest"
done
