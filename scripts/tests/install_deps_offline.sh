#!/usr/bin/env bash
# install-deps.sh without a reachable npm registry: it must stop within a bound, fail, name the
# registry and the cache folder, and leave no half-made cache. Debian packages are not fetched:
# apt-get is replaced, and the test is skipped where something would have to be installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "apt-get called: $*" >&2\nexit 100\n' >"$tmp/bin/apt-get"
cp "$tmp/bin/apt-get" "$tmp/bin/sudo"
chmod +x "$tmp/bin/apt-get" "$tmp/bin/sudo"

start=$SECONDS
out=$(cd "$tmp" && PATH="$tmp/bin:$PATH" ZL_POMELO_CACHE="$tmp/cache" npm_config_registry=http://127.0.0.1:9/ \
  timeout 120 "$here/../install-deps.sh" test 2>&1)
rc=$?
took=$((SECONDS - start))
if grep -q "apt-get called" <<<"$out"; then
  echo "Debian packages are missing here; this test needs them installed"; exit 77
fi
fail() { echo "FAIL: $*"; echo "--- output (exit $rc, ${took}s):"; echo "$out"; exit 1; }
[ "$rc" -ne 0 ] || fail "exit code 0 without the pomelo server"
[ "$rc" -ne 124 ] || fail "still running after 120 s"
grep -q "http://127.0.0.1:9/ cannot be reached" <<<"$out" || fail "the reason does not name the registry"
grep -q "$tmp/cache" <<<"$out" || fail "the message does not name the cache folder"
[ ! -e "$tmp/cache/node_modules" ] || fail "a half-made cache was left"

# The release build's installer needs neither npm nor the registry.
out=$(cd "$tmp" && PATH="$tmp/bin:$PATH" ZL_POMELO_CACHE="$tmp/cache" npm_config_registry=http://127.0.0.1:9/ \
  timeout 120 "$here/../install-deps.sh" run 2>&1)
rc=$?
if grep -q "apt-get called" <<<"$out"; then
  echo "Debian packages are missing here; this test needs them installed"; exit 77
fi
[ "$rc" -eq 0 ] || fail "install-deps.sh run fails offline"
echo "offline: test mode failed in ${took}s with the reason; run mode passed"
