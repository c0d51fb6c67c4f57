#!/usr/bin/env bash
# The pause players see during a binary upgrade (SIGUSR2), at 10,000 and 100,000
# accounts, in both save modes. For each: a fresh server on a copy of the world, its
# start-up timed (exec to its "Servidor em" line); 20 players (upgrade.py) log in, poll
# and move every 100 ms; SIGUSR2 once they have played VRD_UPGRADE_BEFORE seconds (3),
# at the first instant halfway between two autosaves (5, 15, 25 ... s after that line:
# the autosave runs every 10 s, in journal mode it rewrites the world file, and an
# upgrade waits for a save under way); the hand-over line awaited, VRD_UPGRADE_AFTER
# seconds (4) more; then the new process stopped with SIGTERM. With
# VRD_UPGRADE_RESTART=1 the server then starts once more on the files it left, for
# that start-up beside.
# Run it in a network namespace of its own:
#   unshare -n sh -c 'ip link set lo up; VRD_SERVER_BIN=... bench/load/upgrade.sh'
# Settings: VRD_SERVER_BIN, VRD_WORLDS (a directory holding w10k.json and w100k.json
# from world.py, to skip writing them), VRD_UPGRADE_CASES (default "10.world
# 10.journal 100.world 100.journal").
set -euo pipefail
export LC_ALL=C  # a dot in $EPOCHREALTIME
source "$(dirname "$0")/lib.sh"

BEFORE=${VRD_UPGRADE_BEFORE:-3}
RESTART=${VRD_UPGRADE_RESTART:-0}
AFTER=${VRD_UPGRADE_AFTER:-4}
CASES=${VRD_UPGRADE_CASES:-10.world 10.journal 100.world 100.journal}
PASSWORD=load-password-1
PLAYERS=("$PY" "$LOAD_DIR/upgrade.py")
ensure_server
worlds=${VRD_WORLDS:-$WORK}
large_worlds "$worlds"

CLIENT_PID=""
stop_client() {
  [[ -z $CLIENT_PID ]] && return 0
  kill -TERM "$CLIENT_PID" 2>/dev/null || true
  wait "$CLIENT_PID" || die "the players' client failed"
  CLIENT_PID=""
}
trap 'if [[ -n $CLIENT_PID ]]; then kill -TERM "$CLIENT_PID" 2>/dev/null || true; fi; cleanup' EXIT

# Every line the server logs, stamped with the epoch time it arrived, to LOG; the new
# process writes to the same pipe.
stamp() { while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done; }

# await PATTERN [NTH] [SECONDS]: the arrival time of the NTH log line matching PATTERN
# (extended regexp), once it is there.
await() {
  local pattern=$1 nth=${2:-1} secs=${3:-300} t i
  for ((i = 0; i < secs * 50; i++)); do
    t=$(grep -E -- "$pattern" "$LOG" | sed -n "${nth}p" | cut -d' ' -f1)
    [[ -n $t ]] && { echo "$t"; return; }
    grep -q 'Troca de binário cancelada' "$LOG" && break
    sleep 0.02
  done
  tail -5 "$LOG" >&2
  die "no log line /$pattern/ #$nth in ${secs}s"
}

# forked_after PID REF: ms from the start of process REF to that of PID, both from their
# starts in clock ticks since boot (10 ms steps).
forked_after() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); split($0, f, " "); t[NR] = f[20] }
    END { printf "%.0f", (t[1] - t[2]) * 1000 / hz }' "/proc/$1/stat" "/proc/$2/stat"
}

# Whether a process is gone: no such pid, or a zombie (not this shell's child to reap).
gone() { [[ ! -e /proc/$1/stat ]] || [[ $(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1) == Z ]]; }

# A process's time so far, all threads, in ms: on a CPU, and waiting for one (runnable
# but queued behind other work on the machine), as "cpu/queued".
sched_ms() {
  cat /proc/"$1"/task/*/schedstat | awk '{ c += $1; q += $2 } END { printf "%.0f/%.0f", c / 1e6, q / 1e6 }'
}

# start_server DATA PORT MODE: the server on DATA, its log stamped into $LOG; sets SERVER_PID.
start_server() {
  VRD_DATA=$1 VRD_LISTEN=127.0.0.1:$2 VRD_SAVE=$3 VRD_INVITE=invite-upgrade-bench \
    VRD_WEB=$ROOT/web "$SERVER_BIN" 2> >(stamp >"$LOG") &
  SERVER_PID=$!
}

msd() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (a - b) * 1000 }'; }

# one_case ACCOUNTS_K MODE: sets R[key] to the case's figures as key=value pairs.
declare -A R
one_case() {
  local n=$1 mode=$2 key=$1.$2 data port t_exec t_up t_sig t_pause t_fork t_recv t_new t_hand new old status
  local cpu_up cpu_new fold restart restart_cpu t_exec2 ref
  data=$WORK/$key
  LOG=$WORK/$key.log
  mkdir -p "$data"
  cp "$worlds/w${n}k.json" "$data/world.json"
  port=$(free_port)
  URL=http://127.0.0.1:$port
  log "${n}k accounts, $mode mode: start"
  t_exec=$EPOCHREALTIME
  start_server "$data" "$port" "$mode"
  old=$SERVER_PID
  t_up=$(await ' Servidor em ')
  cpu_up=$(sched_ms "$old")
  [[ $(curl -s -o /dev/null -w '%{http_code}' "$URL/api/state") == 401 ]] || die "GET /api/state is not 401"

  "${PLAYERS[@]}" play "$URL" --password "$PASSWORD" --out "$WORK/$key.rec" --ready "$WORK/$key.ready" &
  CLIENT_PID=$!
  local i
  for ((i = 0; i < 30000; i++)); do [[ -s $WORK/$key.ready ]] && break; sleep 0.02; done
  [[ -s $WORK/$key.ready ]] || die "the players did not log in"
  sleep "$(awk -v up="$t_up" -v now="$EPOCHREALTIME" -v b="$BEFORE" 'BEGIN {
    at = up + 5; while (at < now + b) at += 10; printf "%.3f", at - now }')"
  log "SIGUSR2"
  # A process started beside the signal: the new process's start is timed against it.
  t_sig=$EPOCHREALTIME
  sleep 600 &
  ref=$!
  kill -USR2 "$old"
  # A journal fold (a rewrite of the world file) under way, which the upgrade waits for.
  fold=no
  [[ -e $data/world.json.fold ]] && fold=yes
  t_hand=$(await 'Troca de binário: o processo [0-9]+ serve agora')
  new=$(grep -oE 'o processo [0-9]+ serve agora' "$LOG" | grep -oE '[0-9]+')
  cpu_new=$(sched_ms "$new")
  t_fork=$(awk -v s="$t_sig" -v d="$(forked_after "$new" "$ref")" \
    'BEGIN { printf "%.3f", s + d / 1000 }')
  kill "$ref"
  wait "$ref" 2>/dev/null || true
  SERVER_PID=$new
  t_pause=$(await 'Troca de binário: pausando')
  t_recv=$(await 'Troca de binário: .*sessões')
  t_new=$(await ' Servidor em ' 2)
  sleep "$AFTER"
  stop_client
  status=0
  wait "$old" || status=$?

  log "SIGTERM to the new process $new"
  kill -TERM "$new"
  for ((i = 0; i < 6000; i++)); do gone "$new" && break; sleep 0.02; done
  gone "$new" || die "the new process $new did not stop"
  SERVER_PID=""
  local stopped=no
  grep -q ' Servidor parado$' "$LOG" && stopped=yes

  restart=- restart_cpu=-
  if [[ $RESTART == 1 ]]; then
    log "restart on the files the new process left"
    mv "$LOG" "$LOG.upgrade"
    t_exec2=$EPOCHREALTIME
    start_server "$data" "$port" "$mode"
    restart=$(msd "$(await ' Servidor em ')" "$t_exec2")
    restart_cpu=$(sched_ms "$SERVER_PID")
    server_stop
    cat "$LOG.upgrade" "$LOG" >"$LOG.all"
    LOG=$LOG.all
  fi

  R[$key]="$("${PLAYERS[@]}" report "$WORK/$key.rec" --from "$t_sig" --to "$t_hand") \
startup_ms=$(msd "$t_up" "$t_exec") pause_line_ms=$(msd "$t_pause" "$t_sig") fork_ms=$(msd "$t_fork" "$t_sig") \
recv_ms=$(msd "$t_recv" "$t_sig") new_serving_ms=$(msd "$t_new" "$t_sig") handover_ms=$(msd "$t_hand" "$t_sig") \
new_startup_ms=$(msd "$t_new" "$t_fork") fold_at_signal=$fold old_exit=$status new_stopped=$stopped startup_cpu_ms=$cpu_up \
new_cpu_ms=$cpu_new restart_ms=$restart restart_cpu_ms=$restart_cpu"
  echo "$key: ${R[$key]}"
  echo "  server log:"
  sed 's/^/    /' "$LOG"
  rm -rf "$data"
}

for c in $CASES; do one_case "${c%.*}" "${c#*.}"; done

f() { field "${R[$1]}" "$2"; }
echo
echo "== binary upgrade under 20 players (ms) =="
echo "start-up: exec to \"Servidor em\", fresh, and again on the files the upgrade left (restart);"
echo "longest: the slowest request under way between SIGUSR2 and the hand-over line; ratio: longest / start-up;"
echo "fold: a journal fold under way at SIGUSR2; fork, new up, hand-over: from SIGUSR2; new start: the new process, fork to \"Servidor em\";"
echo "cpu/queued: time on a CPU / runnable but waiting for one: fresh start, new process at the hand-over, restart"
fmt='%-7s %-8s %8s %8s %9s %6s %7s %4s %6s %7s %8s %9s %4s %7s %4s %4s %5s %7s %5s %4s   %s\n'
# shellcheck disable=SC2059
printf "$fmt" accounts mode start-up restart longest ratio "p50 out" fold fork "new up" hand-ovr "new start" ">1s" \
  refused 401 5xx other retries old=0 stop "cpu/queued: start  new  restart"
for c in $CASES; do
  # shellcheck disable=SC2059
  printf "$fmt" "${c%.*},000" "${c#*.}" "$(f "$c" startup_ms)" "$(f "$c" restart_ms)" "$(f "$c" longest_ms)" \
    "$(ratio "$(f "$c" longest_ms)" "$(f "$c" startup_ms)")" "$(f "$c" p50_outside_ms)" "$(f "$c" fold_at_signal)" "$(f "$c" fork_ms)" \
    "$(f "$c" new_serving_ms)" "$(f "$c" handover_ms)" "$(f "$c" new_startup_ms)" "$(f "$c" over_1s)" \
    "$(f "$c" refused)" "$(f "$c" s401)" "$(f "$c" s5xx)" "$(($(f "$c" errors) + $(f "$c" other_status)))" \
    "$(f "$c" retries)" "$(f "$c" old_exit)" "$(f "$c" new_stopped)" \
    "$(f "$c" startup_cpu_ms)  $(f "$c" new_cpu_ms)  $(f "$c" restart_cpu_ms)"
done
echo
echo "== targets =="
for c in $CASES; do
  case $c in
    10.*)
      printf '%-58s %8s %s\n' "$c: longest request, ms (<= 1000)" "$(f "$c" longest_ms)" \
        "$(verdict "$(f "$c" longest_ms)" "<=" 1000)"
      bad=$(($(f "$c" refused) + $(f "$c" s401) + $(f "$c" s5xx) + $(f "$c" errors)))
      printf '%-58s %8s %s\n' "$c: refused, 401, 5xx, errors (0)" "$bad" "$(verdict "$bad" "<=" 0)"
      ;;
    100.journal)
      r=$(ratio "$(f "$c" longest_ms)" "$(f "$c" startup_ms)")
      printf '%-58s %8s %s\n' "$c: longest request / start-up (<= 1.5)" "$r" "$(verdict "$r" "<=" 1.5)"
      ;;
  esac
done
echo "machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores)"
