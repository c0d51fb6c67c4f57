# shellcheck shell=bash
# Shared pieces of the load scripts: a temporary work area, the server and nginx
# started and stopped by process id, and wrk driven through players.lua.
# Sourced by run.sh and soak.sh; expects `set -euo pipefail` from them.

LOAD_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$LOAD_DIR/../.." && pwd)
PY=${PYTHON:-python3}
SERVER_BIN=${VRD_SERVER_BIN:-$ROOT/build-load/vorandel-server}
# The admin listener's port is fixed, so every server started on this machine takes
# this lock for as long as it runs (VRD_ADMIN_LOCK names another for a server in a
# network namespace of its own, unshare -n, whose port is its own).
ADMIN_LOCK=${VRD_ADMIN_LOCK:-/tmp/vrd-admin-port.lock}
LOCK_WAIT=${VRD_LOCK_WAIT:-600}

WORK=$(mktemp -d /tmp/vrd-load.XXXXXX)
chmod 755 "$WORK"  # nginx workers run as nobody and read the reference file from here
SERVER_PID=""
SERVER_WRAPPER=""
NGINX_PID=""
NGINX_PORT=""

log() { printf '%s %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "FAILED: $*"; exit 1; }

# Builds the server when no binary is there yet (Release, no tests).
ensure_server() {
  [[ -x $SERVER_BIN ]] && return 0
  log "building $SERVER_BIN"
  cmake -S "$ROOT" -B "$ROOT/build-load" -DCMAKE_BUILD_TYPE=Release -DVRD_TESTS=OFF -DVRD_BENCH=ON >/dev/null
  cmake --build "$ROOT/build-load" -j2 --target vorandel-server >/dev/null
}

free_port() {
  "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# server_start DATA PORT: starts the server under the admin-port lock and waits until
# it answers. Sets SERVER_PID (the server itself, not the flock wrapper) and URL.
server_start() {
  local data=$1 port=$2
  mkdir -p "$data"
  URL="http://127.0.0.1:$port"
  VRD_DATA=$data VRD_WEB=${SERVER_WEB:-$WORK/www} VRD_LISTEN=127.0.0.1:$port VRD_INVITE=$INVITE \
    flock -w "$LOCK_WAIT" "$ADMIN_LOCK" "$SERVER_BIN" 2>>"$WORK/server.log" &
  SERVER_WRAPPER=$!
  local i
  for ((i = 0; i < 2400; i++)); do
    # flock runs the server as its only child, whatever the binary is called.
    [[ -z $SERVER_PID ]] && SERVER_PID=$(pgrep -P "$SERVER_WRAPPER" || true)
    if ! kill -0 "$SERVER_WRAPPER" 2>/dev/null; then
      tail -5 "$WORK/server.log" >&2
      die "the server ended at start (lock not obtained in ${LOCK_WAIT}s, or a port taken?)"
    fi
    if [[ -n $SERVER_PID ]] && curl -fs -o /dev/null "$URL/api/manifest"; then return; fi
    sleep 0.25
  done
  die "the server did not answer on $URL"
}

# small_world_beside_nginx WORKERS: a fresh server whose 20 players are registered by
# invitation (their tokens in $WORK/tokens; INVITE, PASSWORD and CLIENT come from the
# script), and nginx with WORKERS workers serving a file of the size of a real state
# reply. Sets SAMPLE (the client's account of that reply) and NGINX_URL.
small_world_beside_nginx() {
  server_start "$WORK/small" "$(free_port)"
  "${CLIENT[@]}" login "$URL" --password "$PASSWORD" --code "$INVITE" --tokens "$WORK/tokens" >/dev/null
  mkdir -p "$WORK/www"
  SAMPLE=$("${CLIENT[@]}" sample "$URL" --tokens "$WORK/tokens" --out "$WORK/www/state.json")
  chmod -R a+rX "$WORK/www"
  NGINX_PORT=$(free_port)
  nginx_start "$WORK/www" "$NGINX_PORT" "$1"
  NGINX_URL=http://127.0.0.1:$NGINX_PORT
}

# Kills the server; the flock wrapper then ends and the lock is free again.
server_stop() {
  if [[ -z $SERVER_PID ]]; then
    [[ -n $SERVER_WRAPPER ]] && kill "$SERVER_WRAPPER" 2>/dev/null  # still waiting for the lock
    SERVER_WRAPPER=""
    return 0
  fi
  kill "$SERVER_PID" 2>/dev/null || true
  while kill -0 "$SERVER_PID" 2>/dev/null; do sleep 0.05; done
  SERVER_PID=""
  wait "$SERVER_WRAPPER" 2>/dev/null || true
  SERVER_WRAPPER=""
}

# nginx_start ROOTDIR PORT [WORKERS]: nginx on loopback serving ROOTDIR with WORKERS
# worker processes (default 2), tuned like a static file server meant for keep-alive
# load (no access log, no per-connection request cap).
nginx_start() {
  local root=$1 port=$2 workers=${3:-2} conf=$WORK/nginx
  mkdir -p "$conf"
  cat >"$conf/nginx.conf" <<EOF
worker_processes $workers;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  client_body_temp_path $conf/body;
  proxy_temp_path $conf/proxy;
  fastcgi_temp_path $conf/fastcgi;
  uwsgi_temp_path $conf/uwsgi;
  scgi_temp_path $conf/scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
EOF
  nginx -p "$conf" -c "$conf/nginx.conf" -g 'daemon off;' 2>>"$conf/error.log" &
  NGINX_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/state.json" && return 0
    sleep 0.1
  done
  cat "$conf/error.log" >&2
  die "nginx did not start"
}

nginx_stop() {
  [[ -z $NGINX_PID ]] && return 0
  kill "$NGINX_PID" 2>/dev/null || true  # the master stops its workers
  while kill -0 "$NGINX_PID" 2>/dev/null; do sleep 0.05; done
  NGINX_PID=""
}

# Also runs on a failed exit, so nothing in it may stop it early.
cleanup() {
  set +e
  server_stop
  nginx_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wrk_run NAME MODE URL CONNECTIONS SECONDS [DELAY_MS]: runs wrk with players.lua,
# keeps its whole output in $WORK/wrk-NAME.out and prints its result line
# ("requests=... rps=... p99_ms=...").
wrk_run() {
  local name=$1 mode=$2 url=$3 conns=$4 secs=$5 delay=${6:-0}
  VRD_MODE=$mode VRD_TOKENS=${TOKENS:-$WORK/tokens} VRD_THREADS=2 VRD_DELAY_MS=$delay \
    wrk -t2 -c"$conns" -d"${secs}s" --timeout 5s -s "$LOAD_DIR/players.lua" "$url" >"$WORK/wrk-$name.out"
  sed -n 's/^RESULT //p' "$WORK/wrk-$name.out"
}

# The refused replies counted by a wrk run, as "status count text" lines.
wrk_replies() { sed -n 's/^REPLY //p' "$WORK/wrk-$1.out"; }

# field LINE NAME: the value of NAME=value in a result line.
field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }

# counters PID...: context switches (all threads) and CPU time in clock ticks, summed
# over the given processes.
counters() {
  local cs=0 ticks=0 pid
  for pid in "$@"; do
    cs=$((cs + $(cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }')))
    ticks=$((ticks + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$cs $ticks"
}

# measure NAME MODE URL CONNECTIONS SECONDS [DELAY_MS]: wrk_run, with the context
# switches and CPU microseconds per request of the process under load added: the
# server, or nginx (master and workers) when the URL is nginx's.
measure() {
  local pids before after line
  if [[ $3 == *":$NGINX_PORT" ]]; then
    mapfile -t pids < <(echo "$NGINX_PID"; pgrep -P "$NGINX_PID")
  else
    pids=("$SERVER_PID")
  fi
  before=$(counters "${pids[@]}")
  line=$(wrk_run "$@")
  after=$(counters "${pids[@]}")
  awk -v b="$before" -v a="$after" -v n="$(field "$line" requests)" -v hz="$(getconf CLK_TCK)" -v l="$line" 'BEGIN {
    split(b, x, " "); split(a, y, " "); if (n == 0) n = 1
    printf "%s cs_per_req=%.2f cpu_us_per_req=%.1f\n", l, (y[1] - x[1]) / n, (y[2] - x[2]) * 1e6 / hz / n }'
}

# idle_cpu SECONDS: the server's CPU use with no request, in % of one core.
idle_cpu() {
  local a b
  a=$(awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat")
  sleep "$1"
  b=$(awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat")
  awk -v d=$((b - a)) -v s="$1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", d * 100 / hz / s }'
}

# The server's log lines beyond its two start-up lines, if any (the HTTP layer's
# diagnostics, failed saves).
server_log_extra() {
  local extra
  extra=$(grep -v -e ' Painel admin em ' -e ' Servidor em ' "$WORK/server.log" || true)
  [[ -z $extra ]] && return 0
  echo "server log beyond start-up ($(wc -l <<<"$extra") lines; the first 10):"
  head -n 10 <<<"$extra" | sed 's/^/    /'
}

# large_worlds DIR: DIR/w10k.json and DIR/w100k.json from world.py (10,000 and 100,000
# accounts of 10 souls each, the load players' password load-password-1), each written
# unless already there.
large_worlds() {
  local n
  for n in 10 100; do
    [[ -f $1/w${n}k.json ]] && continue
    log "writing ${n},000 accounts x 10 souls"
    "$PY" "$LOAD_DIR/world.py" "$1/w${n}k.json" --password load-password-1 --accounts $((n * 1000)) --souls 10
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# verdict VALUE OP TARGET: "ok" or "MISSED".
verdict() {
  awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN {
    ok = op == ">=" ? v >= t : op == "<=" ? v <= t : v < t; print ok ? "ok" : "MISSED" }'
}

# RSS of a process in kB.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
