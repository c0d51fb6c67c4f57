#!/usr/bin/env bash
# Load figures of the game server, each beside its target, in one run of about two
# minutes on this machine:
#   1. state polls of 20 players against nginx serving a file of the same size
#   2. movement of 20 players against the same nginx figure
#   3. saved actions on a world of 10,000 accounts, with state polls beside them
#   4. state polls while logins run back to back (small world, then the large one)
# Settings: VRD_LOAD_SECONDS (length of each measured run, default 8), VRD_SERVER_BIN.
# Needs wrk, nginx, curl and python3 (scripts/setup --bench installs the first two).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SECS=${VRD_LOAD_SECONDS:-8}
INVITE=invite-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
PASSWORD=load-password-1
POLL_MS=100  # a client's poll period where polls run beside other load
CLIENT=("$PY" "$LOAD_DIR/client.py")
for tool in wrk nginx curl "$PY"; do command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup --bench)"; done
ensure_server

# best max|min A B
best() { awk -v m="$1" -v a="$2" -v b="$3" 'BEGIN { print (m == "max") == (a > b) ? a : b }'; }
ROWS=()
row() { ROWS+=("$(printf '%-46s %10s   %-8s %s' "$1" "$2" "$3 $4" "$(verdict "$2" "$3" "$4")")"); }

# login_stall NAME FILLERS: logins back to back for SECS while 18 players poll; the other two
# load players log out first, so that the logins stay under the limit of 20 online.
login_stall() {
  "${CLIENT[@]}" logout "$URL" --tokens "$WORK/tokens" --skip 18 >/dev/null
  head -n 18 "$WORK/tokens" >"$WORK/tokens18"
  TOKENS=$WORK/tokens18 wrk_run "$1" state "$URL" 18 "$SECS" "$POLL_MS" >"$WORK/$1.polls" &
  local polls=$!
  "${CLIENT[@]}" logins "$URL" --password "$PASSWORD" --code "$INVITE" --seconds "$SECS" --existing "$2" \
    >"$WORK/$1.logins"
  wait "$polls"
}

# ---- 1, 2 and 4: a small world of 20 players, against nginx -----------------------
log "small world: 20 players register by invitation"
small_world_beside_nginx 2
log "state reply: $(field "$SAMPLE" bytes) bytes; nginx serves a file of that size"

idle_small=$(idle_cpu 5)
# nginx is measured before and after the server's runs and the better of the two taken
# (higher throughput, lower p99): a neighbour's burst of work on the machine must not
# make the reference look worse than nginx is.
log "nginx reference (1/2)"
ng1=$(measure nginx1 static "$NGINX_URL" 20 "$SECS")
log "state polls"
st=$(measure state state "$URL" 20 "$SECS")
log "movement"
mv=$(measure move move "$URL" 20 "$SECS")
# Two probes that split the server's cost: its HTTP layer alone (the same file, served
# without the world lock) and the world lock's path with the smallest reply.
log "probe: the same file served by the server"
sf=$(measure file static "$URL" 20 "$SECS")
log "probe: /api/manifest"
mf=$(VRD_PATH=/api/manifest measure manifest static "$URL" 20 "$SECS")
log "nginx reference (2/2)"
ng2=$(measure nginx2 static "$NGINX_URL" 20 "$SECS")
nginx_stop
log "logins back to back, 18 players polling every ${POLL_MS} ms"
login_stall small 0
server_stop

ng_rps=$(best max "$(field "$ng1" rps)" "$(field "$ng2" rps)")
ng_p99=$(best min "$(field "$ng1" p99_ms)" "$(field "$ng2" p99_ms)")

# ---- 3 and 4: a world of 10,000 accounts with 10 souls each ----------------------
log "large world: writing 10,000 accounts x 10 souls"
mkdir -p "$WORK/large"
"$PY" "$LOAD_DIR/world.py" "$WORK/large/world.json" --password "$PASSWORD" --accounts 10000 --souls 10 --load 20
world_mb=$(awk -v b="$(stat -c %s "$WORK/large/world.json")" 'BEGIN { printf "%.1f", b / 1e6 }')
server_start "$WORK/large" "$(free_port)"
idle_large=$(idle_cpu 5)
log "baseline: saved actions one at a time"
base=$("${CLIENT[@]}" baseline "$URL" --password "$PASSWORD" --tokens "$WORK/tokens")
lone_ms=$(field "$base" lone_action_ms)

log "state polls alone, 20 players every ${POLL_MS} ms"
pa=$(measure idle state "$URL" 20 "$SECS" "$POLL_MS")  # its CPU figure includes the tick and autosave
log "saved actions (pvp) of 20 players, the same polls beside them"
wrk_run polls3 state "$URL" 20 "$SECS" "$POLL_MS" >"$WORK/polls3" &
polls=$!
sv=$(wrk_run pvp pvp "$URL" 20 "$SECS")
wait "$polls"
p3=$(cat "$WORK/polls3")

log "logins back to back, 18 players polling every ${POLL_MS} ms"
login_stall large 10000
rss=$(rss_kb "$SERVER_PID")
server_stop

# ---- report ----------------------------------------------------------------------
sv_rps=$(field "$sv" rps)
lone_per_s=$(awk -v t="$lone_ms" 'BEGIN { printf "%.1f", 1000 / t }')

echo
echo "== raw figures (wrk -t2, $SECS s each; latencies in ms) =="
echo "nginx, $(field "$SAMPLE" bytes)-byte file, 20 conn. : $ng1"
echo "                                    $ng2"
echo "server CPU with no request        : small world $idle_small %, large world $idle_large % of a core"
echo "1 state polls, 20 players         : $st"
echo "2 moves, 20 players               : $mv"
wrk_replies move | sed 's/^/    refused: /'
echo "  probe: same file from the server: $sf"
echo "  probe: /api/manifest            : $mf"
echo "4 small world, logins             : $(cat "$WORK/small.logins")"
echo "  polls beside them               : $(cat "$WORK/small.polls")"
echo "3 world file                      : $world_mb MB; server RSS at the end: $((rss / 1024)) MB"
echo "  lone saved actions              : $base"
echo "  baseline (one save per action)  : $lone_per_s saves/s"
echo "  polls alone, every ${POLL_MS} ms     : $pa"
echo "  saved actions (pvp), 20 players : $sv"
wrk_replies pvp | sed 's/^/    refused: /'
echo "  polls beside them               : $p3"
echo "4 large world, logins             : $(cat "$WORK/large.logins")"
echo "  polls beside them               : $(cat "$WORK/large.polls")"
server_log_extra

row "1 state polls: throughput / nginx" "$(ratio "$(field "$st" rps)" "$ng_rps")" ">=" 0.7
row "1 state polls: p99 latency / nginx" "$(ratio "$(field "$st" p99_ms)" "$ng_p99")" "<=" 2
row "2 moves: throughput / nginx" "$(ratio "$(field "$mv" rps)" "$ng_rps")" ">=" 0.6
row "2 moves: refused or failed replies" "$(($(field "$mv" non2xx) + $(field "$mv" sockerr)))" "<=" 0
row "3 saved actions/s / one-save-per-action" "$(ratio "$sv_rps" "$lone_per_s")" ">=" 10
row "3 saved actions: refused or failed replies" "$(($(field "$sv" non2xx) + $(field "$sv" sockerr)))" "<=" 0
row "3 poll p99 beside saved actions (ms)" "$(field "$p3" p99_ms)" "<" 10
row "4 poll p99 beside logins, small world (ms)" "$(field "$(cat "$WORK/small.polls")" p99_ms)" "<" 20
row "4 poll p99 beside logins, large world (ms)" "$(field "$(cat "$WORK/large.polls")" p99_ms)" "<" 20

echo
echo "== summary (nginx, better run: $ng_rps req/s, p99 $ng_p99 ms; saved actions: $sv_rps/s against $lone_per_s/s) =="
printf '%-46s %10s   %-8s\n' "figure" "measured" "target"
printf '%s\n' "${ROWS[@]}"
echo "CPU per request, µs: nginx $(field "$ng1" cpu_us_per_req) and $(field "$ng2" cpu_us_per_req);" \
  "server: static file $(field "$sf" cpu_us_per_req), /api/manifest $(field "$mf" cpu_us_per_req)," \
  "state $(field "$st" cpu_us_per_req), move $(field "$mv" cpu_us_per_req)"
echo "machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores)"
