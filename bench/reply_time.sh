#!/usr/bin/env bash
# Time each HTTP request spends inside a running ChronodeApp: from the read
# that brought it in to the write that starts its reply, per connection,
# taken from the kernel's syscall tracepoints (perf; needs root). Beside a
# client's figures (bench/soak.mjs) it tells the server's share of a latency
# from the client's own delays; it leaves out the time a request waited in
# the socket before the server read it.
#
#   bash bench/reply_time.sh <server pid> [seconds, default 30]
set -euo pipefail
pid=${1:?server pid}
seconds=${2:-30}
command -v perf >/dev/null || { echo "reply_time.sh: perf is missing" >&2; exit 1; }
data=$(mktemp)
trap 'rm -f "$data"' EXIT
perf record -q -o "$data" -p "$pid" \
  -e syscalls:sys_enter_recvmsg -e syscalls:sys_exit_recvmsg -e syscalls:sys_enter_sendmsg -- sleep "$seconds" \
  >/dev/null 2>&1
# Lines: "<tid> <seconds>: syscalls:<event>: fd: 0x.., ..." or, for the
# exit, "... sys_exit_recvmsg: <returned value>"; a failed read returns
# 0xffff... (EAGAIN) and starts nothing.
perf script -i "$data" -F tid,time,event,trace 2>/dev/null | awk '
  { time = $2; sub(":", "", time) }
  $3 ~ /sys_enter_recvmsg/ { fd[$1] = $5 }
  $3 ~ /sys_exit_recvmsg/ && $4 != "0x0" && $4 !~ /^0xffff/ && ($1 in fd) { start[fd[$1]] = time }
  $3 ~ /sys_enter_sendmsg/ && ($5 in start) { printf "%.3f\n", (time - start[$5]) * 1000; delete start[$5] }
' | sort -n | awk -v seconds="$seconds" '
  { d[NR] = $1 }
  END {
    if (NR == 0) { print "no requests seen"; exit 1 }
    q = "p50 " d[int(NR * 0.5) + 1] "  p90 " d[int(NR * 0.9) + 1] "  p99 " d[int(NR * 0.99) + 1] "  max " d[NR]
    printf "%d requests in %d s, ms inside the server: %s\n", NR, seconds, q
  }'
