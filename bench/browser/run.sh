#!/usr/bin/env bash
# The browser benchmark of the web client: drawn motion, frame rate and long tasks.
# Usage: VRD_SERVER_BIN=path/to/vorandel-server bench/browser/run.sh [client.mjs | latency.mjs]
# Run it in a network namespace of its own (unshare -n) like every server started by hand.
set -euo pipefail
if [[ -z "${VRD_SERVER_BIN:-}" || ! -x "${VRD_SERVER_BIN}" ]]; then
  echo "VRD_SERVER_BIN must name the server binary" >&2
  exit 2
fi
VRD_SERVER_BIN="$(realpath "$VRD_SERVER_BIN")"
export VRD_SERVER_BIN
here="$(cd "$(dirname "$0")" && pwd)"
tests="$here/../../tests/browser"
if [[ ! -d "$tests/node_modules/playwright-core" ]] || [[ "$tests/package-lock.json" -nt "$tests/node_modules/.package-lock.json" ]]; then
  (cd "$tests" && npm ci --no-audit --no-fund)
fi
exec node "$here/${1:-client.mjs}"
