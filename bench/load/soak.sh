#!/usr/bin/env bash
# Soak run: 20 players play mixed actions and poll for some minutes (default 3; first
# argument or VRD_SOAK_MINUTES), on a fresh server. Fails on any 5xx, any refusal the
# game's rules do not explain, or resident memory growing 5 % or more between the end
# of the warm-up minute and the end of the run. Settings: VRD_SERVER_BIN.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

MINUTES=${1:-${VRD_SOAK_MINUTES:-3}}
INVITE=invite-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
PASSWORD=soak-password-1
for tool in curl "$PY"; do command -v "$tool" >/dev/null || die "$tool is missing"; done
ensure_server

server_start "$WORK/data" "$(free_port)"
"$PY" "$LOAD_DIR/client.py" login "$URL" --password "$PASSWORD" --code "$INVITE" --tokens "$WORK/tokens" >/dev/null
log "soak: 20 players for $MINUTES min (memory sampled every 10 s)"
status=0
"$PY" "$LOAD_DIR/soak.py" "$URL" --tokens "$WORK/tokens" --pid "$SERVER_PID" \
  --world "$WORK/data/world.json" --minutes "$MINUTES" || status=$?
if ! kill -0 "$SERVER_PID" 2>/dev/null; then
  log "the server is gone"; tail -20 "$WORK/server.log" >&2; status=1
fi
server_stop
server_log_extra
exit "$status"
