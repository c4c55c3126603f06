# Sourced by the benchmark scripts that drive a running server: where the
# program is, the tools a script needs, and one simulated server on $PORT
# with $WORK as its home, started and stopped again. The sourcing script
# sets HERE (its own folder) first.
BENCH_NAME=$(basename "$0")
ROOT=$(dirname "$HERE")
BUILD=${BUILD_DIR:-$ROOT/build}
[[ $BUILD = /* ]] || BUILD=$ROOT/$BUILD
APP=$BUILD/ChronodeApp
DURATION=${DURATION:-5s}
SERVER_PID=""

# Fails with a hint when one of the tools or the program is missing.
require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$BENCH_NAME: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  done
  [ -x "$APP" ] || { echo "$BENCH_NAME: $APP is missing: build the ChronodeApp target first" >&2; exit 1; }
}

# True once whatever listens on the port answers the liveness request.
alive() { curl -s -m 1 -X PUT -H 'Content-Length: 0' "http://127.0.0.1:$1/" 2>/dev/null | grep -q "I am alive"; }

# Starts the server in mocking mode and waits until it answers; exits with
# its error output when it does not within 10 s.
start_simulated_server() {
  HOME=$WORK "$APP" -p "$PORT" --mock server >"$WORK/server.out" 2>"$WORK/server.err" &
  SERVER_PID=$!
  for _ in $(seq 100); do alive "$PORT" && return 0; sleep 0.1; done
  echo "$BENCH_NAME: the server did not start"
  cat "$WORK/server.err"
  exit 1
}

# Stops the server: SIGTERM drains it like the stop request; SIGKILL when it
# is still there after 5 s.
stop_simulated_server() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$SERVER_PID" 2>/dev/null || true
  fi
}
