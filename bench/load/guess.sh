#!/usr/bin/env bash
# Password guessing against the whole server, before and after in the same run: the
# binary in VRD_BEFORE_BIN (say, main's build) and then VRD_SERVER_BIN, each on a fresh
# copy of one world of 1,000 accounts and the 20 load players. For each:
#   idle   19 players poll at 4 Hz and send a saved action ("pvp") at 4 Hz, for SECS
#   flood  the same, while 64 connections from 127.0.0.1 send wrong passwords for load19
#          as fast as the server answers, and load19's owner logs in from 127.0.0.2
#          with the right password every 2 s. The flood, the polls, the actions and
#          the owner are four client processes, so that no client's own scheduling
#          counts in another's figures.
#   spread 64 connections from 127.0.0.1 send wrong passwords for filler00000 ..
#          filler00999 in turn, for SPREAD seconds
# Settings: VRD_GUESS_SECONDS (SECS, default 15), VRD_SPREAD_SECONDS (default 60),
# VRD_BEFORE_BIN (no "before" column without it), VRD_SERVER_BIN.
# Needs wrk, curl and python3.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SECS=${VRD_GUESS_SECONDS:-15}
SPREAD=${VRD_SPREAD_SECONDS:-60}
BEFORE_BIN=${VRD_BEFORE_BIN:-}
INVITE=invite-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
PASSWORD=load-password-1
CLIENT=("$PY" "$LOAD_DIR/client.py")
for tool in wrk curl "$PY"; do command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup --bench)"; done
ensure_server

log "world: 1,000 accounts and the load players"
"$PY" "$LOAD_DIR/world.py" "$WORK/world.json" --password "$PASSWORD" --accounts 1000 --souls 1 --load 20

# play NAME SECONDS: the 19 players' polls and saved actions, in the background; their
# result lines land in $WORK/NAME.polls and $WORK/NAME.actions.
play() {
  TOKENS=$WORK/tokens wrk_run "$1-polls" state "$URL" 19 "$2" 250 >"$WORK/$1.polls" &
  PLAY_PIDS=($!)
  TOKENS=$WORK/tokens wrk_run "$1-actions" pvp "$URL" 19 "$2" 250 >"$WORK/$1.actions" &
  PLAY_PIDS+=($!)
}

# guess NAME SECONDS [NAMES]: 64 connections of wrong passwords (one account, or NAMES
# accounts in turn); prints wrk's result line, the replies in $WORK/wrk-NAME.out.
guess() {
  VRD_GUESS_NAMES=${3:-0} wrk_run "$1" guess "$URL" 64 "$2"
}

# The replies of a guessing run: "403 text" lines are the passwords checked.
checked() { wrk_replies "$1" | awk '$1 == 403 { n += $2 } END { print n + 0 }'; }
turned() { wrk_replies "$1" | awk '$1 == 429 { n += $2 } END { print n + 0 }'; }
other() { wrk_replies "$1" | awk '$1 != 403 && $1 != 429 { n += $2 } END { print n + 0 }'; }

# measure_binary LABEL BINARY: every run above against one binary; the figures as
# "key=value" lines in $WORK/LABEL.figures.
measure_binary() {
  local label=$1 bin=$2 out=$WORK/$1.figures
  mkdir -p "$WORK/$label"
  cp "$WORK/world.json" "$WORK/$label/world.json"
  SERVER_BIN=$bin server_start "$WORK/$label" "$(free_port)"
  "${CLIENT[@]}" login "$URL" --password "$PASSWORD" --players 19 --tokens "$WORK/tokens" >/dev/null
  # The owner's login with nothing else going on: the digest's own time, and the rest.
  alone=$("${CLIENT[@]}" timed-logins "$URL" --name load19 --password "$PASSWORD" --count 5 --every 0.2)

  log "$label: the players alone"
  play "$label-idle" "$SECS"
  wait "${PLAY_PIDS[@]}"

  log "$label: 64 connections guessing load19's password"
  local ticks0 ticks1
  ticks0=$(awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat")
  play "$label-flood" "$SECS"
  guess "$label-guess" "$SECS" >"$WORK/$label.guess" &
  local flood=$!
  sleep 1.5
  owner=$("${CLIENT[@]}" timed-logins "$URL" --name load19 --password "$PASSWORD" --count 6 --every 2)
  wait "$flood" "${PLAY_PIDS[@]}"
  ticks1=$(awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat")
  flood_cpu=$(awk -v d=$((ticks1 - ticks0)) -v s="$SECS" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", d * 100 / hz / s }')

  log "$label: 64 connections guessing over 1,000 accounts"
  guess "$label-spread" "$SPREAD" 1000 >"$WORK/$label.spread"
  server_stop

  {
    echo "guess_line=$(cat "$WORK/$label.guess")"
    echo "checked=$(checked "$label-guess")"
    echo "turned=$(turned "$label-guess")"
    echo "other=$(other "$label-guess")"
    echo "idle_polls=$(cat "$WORK/$label-idle.polls")"
    echo "idle_actions=$(cat "$WORK/$label-idle.actions")"
    echo "flood_polls=$(cat "$WORK/$label-flood.polls")"
    echo "flood_actions=$(cat "$WORK/$label-flood.actions")"
    echo "alone=$alone"
    echo "owner=$owner"
    echo "flood_cpu=$flood_cpu"
    echo "spread_checked=$(checked "$label-spread")"
    echo "spread_turned=$(turned "$label-spread")"
    echo "spread_other=$(other "$label-spread")"
  } >"$out"
  wrk_replies "$label-guess" | sed "s/^/$label flood reply: /" >&2
  wrk_replies "$label-spread" | sed "s/^/$label spread reply: /" >&2
  wrk_replies "$label-flood-actions" | sed "s/^/$label refused action: /" >&2
}

fig() { sed -n "s/^$2=//p" "$WORK/$1.figures"; }

labels=()
if [[ -n $BEFORE_BIN ]]; then
  measure_binary before "$BEFORE_BIN"
  labels+=(before)
fi
measure_binary after "$SERVER_BIN"
labels+=(after)

echo
echo "== raw figures (latencies in ms) =="
for l in "${labels[@]}"; do
  echo "[$l]"
  sed 's/^/  /' "$WORK/$l.figures"
done

# value LABEL FIGURE FIELD
value() { field "$(fig "$1" "$2")" "$3"; }
per_minute() { awk -v n="$1" -v s="$SPREAD" 'BEGIN { printf "%.0f\n", n * 60 / s }'; }
# owner's extra time over a login alone, from the p50 of each and the slowest one
extra() {
  awk -v a="$(value "$1" alone p50_ms)" -v m="$(value "$1" owner max_ms)" 'BEGIN { printf "%.1f\n", m - a }'
}
row() {
  local name=$1 target=$2
  shift 2
  printf '%-52s' "$name"
  for v in "$@"; do printf ' %12s' "$v"; done
  printf '   %s\n' "$target"
}

echo
echo "== summary: $SECS s of guessing, 19 players polling and acting at 4 Hz; spread run $SPREAD s =="
row "figure" "target" "${labels[@]}"
figs() { for l in "${labels[@]}"; do fig "$l" "$1"; done; }
row "guesses checked (403) in the flood" "<= 10" $(figs checked)
row "guesses turned away (429) in the flood" "" $(figs turned)
row "saved action p99 alone (ms)" "" $(for l in "${labels[@]}"; do value "$l" idle_actions p99_ms; done)
row "saved action p99 during the flood (ms)" "" $(for l in "${labels[@]}"; do value "$l" flood_actions p99_ms; done)
row "  flood / alone" "<= 2" $(for l in "${labels[@]}"; do ratio "$(value "$l" flood_actions p99_ms)" "$(value "$l" idle_actions p99_ms)"; echo; done)
row "poll p99 alone (ms)" "" $(for l in "${labels[@]}"; do value "$l" idle_polls p99_ms; done)
row "poll p99 during the flood (ms)" "" $(for l in "${labels[@]}"; do value "$l" flood_polls p99_ms; done)
row "  flood / alone" "<= 2" $(for l in "${labels[@]}"; do ratio "$(value "$l" flood_polls p99_ms)" "$(value "$l" idle_polls p99_ms)"; echo; done)
row "owner's login alone, p50 (ms)" "" $(for l in "${labels[@]}"; do value "$l" alone p50_ms; done)
row "owner's login during the flood, slowest (ms)" "" $(for l in "${labels[@]}"; do value "$l" owner max_ms; done)
row "  over the login alone (ms)" "<= 50" $(for l in "${labels[@]}"; do extra "$l"; done)
row "  replies" "all 200" $(for l in "${labels[@]}"; do value "$l" owner statuses; done)
row "server CPU during the flood (% of one core)" "" $(figs flood_cpu)
row "spread over 1,000 accounts: checked per minute" "<= 60" \
  $(for l in "${labels[@]}"; do per_minute "$(fig "$l" spread_checked)"; done)
echo "machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
