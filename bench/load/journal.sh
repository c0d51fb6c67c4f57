#!/usr/bin/env bash
# Saves on large worlds, world mode beside journal mode, at 10,000 and 100,000 accounts
# of 10 souls each (bench/journal_saves.cpp does the measuring, in process). About four
# minutes on this machine, most of it writing the 100,000-account world.
# Settings: VRD_LOAD_SECONDS (length of the 20-player run, default 15: it must hold a
# periodic save), VRD_WORLDS (a directory holding w10k.json and w100k.json from world.py,
# to skip writing them).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SECS=${VRD_LOAD_SECONDS:-15}
BENCH=$ROOT/build-load/bench_journal_saves
if [[ ! -x $BENCH ]]; then
  log "building $BENCH"
  cmake -S "$ROOT" -B "$ROOT/build-load" -DCMAKE_BUILD_TYPE=Release -DVRD_TESTS=OFF -DVRD_BENCH=ON >/dev/null
  cmake --build "$ROOT/build-load" -j2 --target bench_journal_saves >/dev/null
fi

worlds=${VRD_WORLDS:-$WORK}
large_worlds "$worlds"

declare -A R
for n in 10 100; do
  for mode in world journal; do
    log "${n}k accounts, $mode mode"
    R[$n.$mode]=$("$BENCH" "$mode" "$worlds/w${n}k.json" "$SECS")
  done
done

f() { field "${R[$1]}" "$2"; }
echo
echo "== raw figures ($SECS s of 20 players; times in ms) =="
for k in 10.world 10.journal 100.world 100.journal; do echo "$k: ${R[$k]}"; done
echo
printf '%-44s %14s %14s %14s %14s\n' "figure" "10k world" "10k journal" "100k world" "100k journal"
row() {
  printf '%-44s' "$1"
  for k in 10.world 10.journal 100.world 100.journal; do printf ' %14s' "$(f "$k" "$2")"; done
  echo
}
row "world file (MB)" world_mb
row "floor: 1 KB appended + fdatasync (ms)" floor_ms
row "saved action alone, median (ms)" lone_median_ms
row "saved action alone, max (ms)" lone_max_ms
row "20 players: saved actions/s" actions_per_s
row "  poll p99 beside them (ms)" poll_p99_ms
row "  creature tick lateness, max (ms)" tick_late_max_ms
row "  ... while the world file is rewritten" tick_late_in_fold_ms
row "  longest periodic save (ms)" fold_max_ms
row "start-up, fresh (ms)" startup_ms
row "start-up after the run, with the journal (ms)" restart_ms
row "  journal then (MB)" journal_mb
row "boost::json::parse of the file (ms)" parse_ms
row "resident memory at the end (MB)" rss_mb
row "  / world file" rss_per_world

echo
echo "== targets, journal mode =="
for n in 10 100; do
  j=$n.journal w=$n.world
  floor=$(f $j floor_ms)
  printf '%-60s %8s %s\n' "${n}k: action alone median / floor (<= 3)" "$(ratio "$(f $j lone_median_ms)" "$floor")" \
    "$(verdict "$(ratio "$(f $j lone_median_ms)" "$floor")" "<=" 3)"
  printf '%-60s %8s %s\n' "${n}k: action alone max, ms (<= 50)" "$(f $j lone_max_ms)" "$(verdict "$(f $j lone_max_ms)" "<=" 50)"
  a=$(ratio "$(f $j actions_per_s)" "$(f $w actions_per_s)")
  printf '%-60s %8s %s\n' "${n}k: actions/s / world mode's (>= 20)" "$a" "$(verdict "$a" ">=" 20)"
  printf '%-60s %8s %s\n' "${n}k: poll p99, ms (< 10)" "$(f $j poll_p99_ms)" "$(verdict "$(f $j poll_p99_ms)" "<" 10)"
  printf '%-60s %8s %s\n' "${n}k: tick lateness max, ms (<= 20)" "$(f $j tick_late_max_ms)" \
    "$(verdict "$(f $j tick_late_max_ms)" "<=" 20)"
  s=$(ratio "$(f $j startup_ms)" "$(f $j parse_ms)")
  printf '%-60s %8s %s\n' "${n}k: start-up / boost::json::parse (<= 1.5)" "$s" "$(verdict "$s" "<=" 1.5)"
  printf '%-60s %8s %s\n' "${n}k: resident memory / world file (<= 2)" "$(f $j rss_per_world)" \
    "$(verdict "$(f $j rss_per_world)" "<=" 2)"
done
echo "machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores)"
