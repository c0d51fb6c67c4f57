#!/usr/bin/env bash
# History and backups under mixed play: 20 players of the soak's mix, in rounds that take
# turns between three servers: without history (VRD_HISTORY_DAYS=0), with history (the
# default), and with history and a backup directory (VRD_BACKUP_DIR). Per configuration:
# the saved actions' median and p99, history's compressed bytes per hour, and how long a
# player's history takes to answer; then, on the 100,000-account world of world.py, a
# rebuild by vorandel-restore beside a start of the server from the same world.
# Settings: VRD_HISTORY_MINUTES (each run, default 2), VRD_HISTORY_ROUNDS (default 2),
# VRD_WORLDS (a directory holding w100k.json, to skip writing it), VRD_SERVER_BIN.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

MINUTES=${VRD_HISTORY_MINUTES:-2}
ROUNDS=${VRD_HISTORY_ROUNDS:-2}
INVITE=invite-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
PASSWORD=soak-password-1
RESTORE_BIN=${VRD_RESTORE_BIN:-$(dirname "$SERVER_BIN")/vorandel-restore}
ensure_server
[[ -x $RESTORE_BIN ]] || die "no $RESTORE_BIN (build the vorandel-restore target)"
ADMIN=http://127.0.0.1:8788

declare -A P50 P99 BYTES SECS QUERY
configs=(none history backup)
for ((round = 0; round < ROUNDS; round++)); do
  for c in "${configs[@]}"; do
    data=$WORK/$c-$round
    unset VRD_HISTORY_DAYS VRD_BACKUP_DIR
    [[ $c == none ]] && export VRD_HISTORY_DAYS=0
    [[ $c == backup ]] && export VRD_BACKUP_DIR=$WORK/backup-$round
    server_start "$data" "$(free_port)"
    "$PY" "$LOAD_DIR/client.py" login "$URL" --password "$PASSWORD" --code "$INVITE" --tokens "$WORK/tokens" >/dev/null
    log "round $round, $c: 20 players for $MINUTES min"
    start=$(date +%s.%N)
    out=$("$PY" "$LOAD_DIR/soak.py" "$URL" --tokens "$WORK/tokens" --pid "$SERVER_PID" --minutes "$MINUTES" \
      --warmup 5 2>/dev/null || true)
    end=$(date +%s.%N)
    line=$(grep '^saved actions:' <<<"$out")
    P50[$c.$round]=$(sed -E 's/.*p50 ([0-9.]+) ms.*/\1/' <<<"$line")
    P99[$c.$round]=$(sed -E 's/.*p99 ([0-9.]+) ms.*/\1/' <<<"$line")
    SECS[$c.$round]=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [[ $c != none ]]; then
      # A player's whole history, through the admin listener, five times: the best.
      key=$(cat "$data/admin.key")
      best=999999
      for i in 1 2 3 4 5; do
        t=$(curl -s -o /dev/null -w '%{time_total}' -H "X-Admin-Key: $key" "$ADMIN/api/admin/history?player=$(head -1 "$WORK/tokens" | cut -d" " -f1)")
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (b * 1000 < a ? b * 1000 : a) }')
      done
      QUERY[$c.$round]=$best
    fi
    server_stop
    if [[ $c != none ]]; then
      # A start closes the segment left open: then its size is the compressed one.
      unset VRD_BACKUP_DIR
      server_start "$data" "$(free_port)"
      server_stop
      BYTES[$c.$round]=$(du -sb "$data/history" | cut -f1)
    fi
  done
done
unset VRD_HISTORY_DAYS VRD_BACKUP_DIR

if ((ROUNDS > 0)); then
echo
echo "== mixed play, 20 players, $ROUNDS rounds of $MINUTES min per configuration (times in ms) =="
printf '%-10s %6s %10s %10s %16s %18s\n' config round p50 p99 "history B/h" "a player's history (ms)"
for c in "${configs[@]}"; do
  for ((round = 0; round < ROUNDS; round++)); do
    k=$c.$round
    perh=""
    [[ -n ${BYTES[$k]:-} ]] && perh=$(awk -v b="${BYTES[$k]}" -v s="${SECS[$k]}" 'BEGIN { printf "%.0f", b * 3600 / s }')
    printf '%-10s %6s %10s %10s %16s %18s\n' "$c" "$round" "${P50[$k]}" "${P99[$k]}" "$perh" "${QUERY[$k]:-}"
  done
done
med() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
for c in "${configs[@]}"; do
  p50s=() p99s=()
  for ((round = 0; round < ROUNDS; round++)); do p50s+=("${P50[$c.$round]}"); p99s+=("${P99[$c.$round]}"); done
  declare "M50_$c=$(med "${p50s[@]}")" "M99_$c=$(med "${p99s[@]}")"
done
echo
echo "== saved action against no history (target within 10 %) =="
printf '%-40s %8s %8s\n' "" p50 p99
printf '%-40s %8s %8s\n' "history / none" "$(ratio "$M50_history" "$M50_none")" "$(ratio "$M99_history" "$M99_none")"
printf '%-40s %8s %8s\n' "history + backup / none" "$(ratio "$M50_backup" "$M50_none")" "$(ratio "$M99_backup" "$M99_none")"
fi

# ---- a rebuild from a backup beside a start, on the large world ----
worlds=${VRD_WORLDS:-$WORK}
[[ -f $worlds/w100k.json ]] || {
  log "writing 100,000 accounts x 10 souls"
  "$PY" "$LOAD_DIR/world.py" "$worlds/w100k.json" --password load-password-1 --accounts 100000 --souls 10
}
data=$WORK/large
mkdir -p "$data"
cp "$worlds/w100k.json" "$data/world.json"
now_ms() { date +%s%3N; }
# started DATA [VAR=VALUE]: a server on DATA (under the lock), T the ms until it answers.
started() {
  local t0 port
  t0=$(now_ms)
  port=$(free_port)
  env VRD_DATA=$1 VRD_WEB=$WORK VRD_LISTEN=127.0.0.1:$port ${2:-} \
    flock -w "$LOCK_WAIT" "$ADMIN_LOCK" "$SERVER_BIN" 2>>"$WORK/server.log" &
  SERVER_WRAPPER=$!
  until curl -fs -o /dev/null "http://127.0.0.1:$port/api/manifest"; do sleep 0.02; done
  T=$(($(now_ms) - t0))
  SERVER_PID=$(pgrep -P "$SERVER_WRAPPER")
}
started "$data" "VRD_BACKUP_DIR=$WORK/backup-large"
for ((i = 0; i < 2400; i++)); do
  compgen -G "$WORK/backup-large/world-*-*.json" >/dev/null && break
  sleep 0.1
done
server_stop
echo
echo "== 100,000 accounts ($(du -m "$worlds/w100k.json" | cut -f1) MiB), warm cache =="
for round in 1 2 3; do
  rm -rf "$WORK/rebuilt" "$WORK/again"
  t0=$(now_ms)
  "$RESTORE_BIN" --from "$WORK/backup-large" --to "$WORK/rebuilt" 2>/dev/null
  restorems=$(($(now_ms) - t0))
  mkdir -p "$WORK/again" && cp "$data/world.json" "$WORK/again/world.json"
  started "$WORK/again" && startms=$T && server_stop
  started "$WORK/again" VRD_HISTORY_DAYS=0 && bare=$T && server_stop
  echo "round $round: vorandel-restore $restorems ms, start $startms ms (without history $bare ms):" \
    "$(ratio "$restorems" "$startms") x the start (target < 1.5)"
done
t0=$(now_ms)
"$RESTORE_BIN" --verify "$WORK/backup-large" 2>/dev/null
echo "vorandel-restore --verify: $(($(now_ms) - t0)) ms"
echo "machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
