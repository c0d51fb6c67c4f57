#!/usr/bin/env bash
# systemd's own check of a unit in deploy/ (vorandel.service, or the per-world template
# vorandel@.service, checked as an instance so that %i is filled in), with the built
# binary standing in for the installed one (verify wants the command to exist).
# systemd-analyze only warns about an unknown key or a bad value, so any word from it
# fails the test.
# Usage: verify_unit.sh UNIT SERVER_BINARY; exit 77 (skipped) without systemd-analyze.
set -euo pipefail
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not found: skipped"; exit 77; }
unit=$1 binary=$2
name=$(basename "$unit")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|^ExecStart=/usr/local/bin/vorandel-server|ExecStart=$binary|" "$unit" >"$dir/$name"
grep -q "^ExecStart=$binary\$" "$dir/$name" || { echo "no ExecStart of the installed binary"; exit 1; }
checked=$name
if [[ $name == *@.service ]]; then
  checked=${name%@.service}@check.service
  ln -s "$name" "$dir/$checked"
fi
out=$(cd "$dir" && systemd-analyze verify "$dir/$checked" 2>&1) || { echo "$out"; exit 1; }
[[ -z "$out" ]] || { echo "$out"; exit 1; }
