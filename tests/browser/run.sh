#!/usr/bin/env bash
# Browser tests of the web client and the admin panel.
# Usage: VRD_SERVER_BIN=path/to/vorandel-server tests/browser/run.sh [test files in this directory...]
set -euo pipefail

if [[ -z "${VRD_SERVER_BIN:-}" || ! -x "${VRD_SERVER_BIN}" ]]; then
  echo "VRD_SERVER_BIN must name the server binary" >&2
  exit 2
fi
VRD_SERVER_BIN="$(realpath "$VRD_SERVER_BIN")"
export VRD_SERVER_BIN
cd "$(dirname "$0")"
if [[ ! -d node_modules/playwright-core ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

# The admin listener has a fixed address, so the files run one after another.
if [[ $# -eq 0 ]]; then set -- *.test.mjs; fi
exec node --test --test-concurrency=1 "$@"
