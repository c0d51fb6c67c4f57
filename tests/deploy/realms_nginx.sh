#!/usr/bin/env bash
# deploy/nginx-realms.conf in front of two real worlds, in plain HTTP (the TLS lines
# taken out, the ports moved to test ports): each host name reaches its own world, and
# each world's panel sees only its own players.
# Usage: realms_nginx.sh NGINX_CONF SERVER_BINARY; exit 77 (skipped) without nginx or curl.
set -euo pipefail
command -v nginx >/dev/null || { echo "nginx not found: skipped"; exit 77; }
command -v curl >/dev/null || { echo "curl not found: skipped"; exit 77; }
conf=$1 server=$2
dir=$(mktemp -d)
pids=()
cleanup() {
  [[ -f $dir/nginx.pid ]] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait
  rm -rf "$dir"
}
trap cleanup EXIT

sed -e '/ssl_/d' -e '/Strict-Transport-Security/d' -e '/listen \[::\]/d' \
  -e 's/listen 443 ssl http2;/listen 127.0.0.1:18443;/' -e 's/listen 80;/listen 127.0.0.1:18080;/' \
  -e 's/127\.0\.0\.1:8787;/127.0.0.1:18787;/' -e 's/127\.0\.0\.1:8797;/127.0.0.1:18797;/' "$conf" >"$dir/realms.conf"
cat >"$dir/nginx.conf" <<END
pid $dir/nginx.pid;
error_log $dir/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  include $dir/realms.conf;
}
END
nginx -t -q -c "$dir/nginx.conf" -p "$dir" || { cat "$dir/error.log"; exit 1; }

invite=invite-for-tests
for w in main:18787:18788 test:18797:18798; do
  IFS=: read -r name pub admin <<<"$w"
  VRD_DATA=$dir/$name VRD_WEB=$dir/web VRD_LISTEN=127.0.0.1:$pub VRD_ADMIN_LISTEN=127.0.0.1:$admin \
    VRD_INVITE=$invite "$server" 2>"$dir/$name.log" &
  pids+=($!)
done
nginx -c "$dir/nginx.conf" -p "$dir"
for _ in $(seq 100); do
  curl -sf -o /dev/null http://127.0.0.1:18788/api/admin -H "X-Admin-Key: $(cat "$dir/main/admin.key" 2>/dev/null)" &&
    curl -sf -o /dev/null http://127.0.0.1:18798/api/admin -H "X-Admin-Key: $(cat "$dir/test/admin.key" 2>/dev/null)" &&
    break
  sleep 0.1
done

register() {  # host, player name: the login reply's status
  curl -s -o /dev/null -w '%{http_code}' -H "Host: $1" -H 'Content-Type: application/json' \
    -d "{\"name\":\"$2\",\"password\":\"password1\",\"code\":\"$invite\"}" http://127.0.0.1:18443/api/login
}
[[ $(register play.example.org ana) == 200 ]] || { echo "ana not registered through nginx"; cat "$dir"/*.log; exit 1; }
[[ $(register test.play.example.org bia) == 200 ]] || { echo "bia not registered through nginx"; exit 1; }

players() {  # world, admin port: its panel's overview
  curl -sf "http://127.0.0.1:$2/api/admin" -H "X-Admin-Key: $(cat "$dir/$1/admin.key")"
}
main=$(players main 18788) test=$(players test 18798)
[[ $main == *'"ana"'* && $main != *'"bia"'* ]] || { echo "main world: $main"; exit 1; }
[[ $test == *'"bia"'* && $test != *'"ana"'* ]] || { echo "test world: $test"; exit 1; }
[[ $(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:18080/) == 301 ]] || { echo "no redirect to https"; exit 1; }
echo "realms: each host name reaches its own world"
