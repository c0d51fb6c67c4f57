#!/usr/bin/env bash
# CPU time per request of the server against nginx, side by side in one run: state
# polls, moves, and the server's own static file of the state reply's size, each beside
# nginx with one worker serving a file of that size to the same 20 connections with the
# same headers. Several rounds alternate the server and nginx; the figure is the median
# of the per-round ratios, with their spread.
# Settings: VRD_COST_ROUNDS (default 5), VRD_LOAD_SECONDS (each run, default 5),
# VRD_SERVER_BIN, VRD_PERF_OUT (a file: one more run under `perf record -g` after the
# rounds, of VRD_PERF_KIND: state, move or file; state by default; VRD_PERF_ARGS replaces
# -g, e.g. "--call-graph dwarf" for a build without frame pointers).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ROUNDS=${VRD_COST_ROUNDS:-5}
SECS=${VRD_LOAD_SECONDS:-5}
INVITE=invite-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
PASSWORD=load-password-1
CLIENT=("$PY" "$LOAD_DIR/client.py")
for tool in wrk nginx curl "$PY"; do command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup --bench)"; done
ensure_server

small_world_beside_nginx 1
log "state reply: $(field "$SAMPLE" bytes) bytes; nginx (one worker) serves a file of that size"

# One line per run: "round kind cpu_us cs rps".
runs=$WORK/cost.runs
for ((r = 1; r <= ROUNDS; r++)); do
  log "round $r of $ROUNDS"
  # The reference opens the round on odd rounds and closes it on even ones, so that a
  # drift of the machine's load during a round does not always favour one side.
  kinds=(nginx state move file)
  ((r % 2 == 0)) && kinds=(state move file nginx)
  for kind in "${kinds[@]}"; do
    case $kind in
      nginx) line=$(measure "nginx$r" static "$NGINX_URL" 20 "$SECS") ;;
      file) line=$(measure "file$r" static "$URL" 20 "$SECS") ;;
      *) line=$(measure "$kind$r" "$kind" "$URL" 20 "$SECS") ;;
    esac
    echo "$r $kind $(field "$line" cpu_us_per_req) $(field "$line" cs_per_req) $(field "$line" rps)" >>"$runs"
  done
done
refused=$(wrk_replies "move1")

if [[ -n ${VRD_PERF_OUT:-} ]]; then
  kind=${VRD_PERF_KIND:-state}
  log "$kind under perf record -g"
  # shellcheck disable=SC2086
  perf record ${VRD_PERF_ARGS:--g} -o "$VRD_PERF_OUT" -p "$SERVER_PID" 2>/dev/null &
  perf_pid=$!
  wrk_run perf "${kind/file/static}" "$URL" 20 "$SECS" >/dev/null
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
fi
nginx_stop
server_stop

echo
echo "== CPU per request, server against nginx (1 worker), $ROUNDS rounds of $SECS s =="
echo "round  kind     cpu_us/req  cs/req   req/s"
awk '{ printf "%5s  %-7s %10s  %6s  %7s\n", $1, $2, $3, $4, $5 }' "$runs"
[[ -n $refused ]] && sed 's/^/refused move: /' <<<"$refused"
echo
printf '%-7s %16s %16s %18s %14s %14s\n' kind "server µs (med)" "nginx µs (med)" "ratio med [min-max]" "cs/req (med)" "req/s (med)"
awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function lo(list,   n, a, i, m) { n = split(list, a, " "); m = a[1]; for (i = 2; i <= n; i++) if (a[i] + 0 < m + 0) m = a[i]; return m }
  function hi(list,   n, a, i, m) { n = split(list, a, " "); m = a[1]; for (i = 2; i <= n; i++) if (a[i] + 0 > m + 0) m = a[i]; return m }
  { cpu[$1, $2] = $3; cs[$2] = cs[$2] " " $4; rps[$2] = rps[$2] " " $5; us[$2] = us[$2] " " $3; if ($1 > rounds) rounds = $1 }
  END {
    split("state move file nginx", kinds, " ")
    for (k = 1; k <= 4; k++) {
      kind = kinds[k]; ratios = ""
      if (kind != "nginx")
        for (r = 1; r <= rounds; r++) ratios = ratios " " sprintf("%.2f", cpu[r, kind] / cpu[r, "nginx"])
      printf "%-7s %16.1f %16.1f %18s %14.2f %14.0f\n", kind, median(us[kind]), median(us["nginx"]),
        kind == "nginx" ? "-" : sprintf("%.2f [%.2f-%.2f]", median(ratios), lo(ratios), hi(ratios)),
        median(cs[kind]), median(rps[kind])
    }
  }' "$runs"
echo "machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores)"
server_log_extra
