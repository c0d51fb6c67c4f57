#!/usr/bin/env bash
# The state stream's load figures (see stream.py): CPU and bytes per online player-second
# streaming against polling, 1,000 idle upgraded sockets, and a stream that never reads.
#
#   unshare -n sh -c 'ip link set lo up; VRD_SERVER_BIN=build/rel/vorandel-server bench/stream/run.sh [cost|idle|slow|all]'
#
# Each part starts a fresh server (a scratch data directory, loopback ports, the metrics
# listener on) and stops it by its process id. VRD_STREAM_SECONDS sets the length of
# each measured run of "cost" (default 6); "slow" runs for 60 s.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${VRD_SERVER_BIN:?VRD_SERVER_BIN must name the server binary}
part=${1:-all}
work=$(mktemp -d /tmp/vrd-stream.XXXXXX)
pid=""
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

run() {
  local mode=$1
  shift
  local port metrics
  port=$(free_port)
  metrics=$(free_port)
  rm -rf "$work/data"
  ulimit -n 8192  # the server and the client each hold a thousand sockets at once
  VRD_DATA=$work/data VRD_WEB=$work/www VRD_LISTEN=127.0.0.1:$port VRD_METRICS=127.0.0.1:$metrics VRD_TRUSTED_PROXY=127.0.0.1 \
    VRD_INVITE=stream-bench-invite "$bin" 2>>"$work/server.log" &
  pid=$!
  for _ in $(seq 200); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/api/manifest" && break
    sleep 0.05
  done
  python3 "$here/stream.py" "http://127.0.0.1:$port" "http://127.0.0.1:$metrics" "$pid" stream-bench-invite "$mode" "$@"
  kill "$pid"
  wait "$pid" || true
  pid=""
}

case $part in
  cost)
    run cost "${VRD_STREAM_SECONDS:-6}" 10
    run cost "${VRD_STREAM_SECONDS:-6}" 20
    ;;
  idle) run idle 1000 6 ;;
  slow) run slow 60 ;;
  all)
    run cost "${VRD_STREAM_SECONDS:-6}" 10
    run cost "${VRD_STREAM_SECONDS:-6}" 20
    run idle 1000 6
    run slow 60
    ;;
  *) echo "usage: $0 [cost|idle|slow|all]" >&2; exit 2 ;;
esac
