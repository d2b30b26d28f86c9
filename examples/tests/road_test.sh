#!/usr/bin/env bash
# The sample device application against the development services: the road of one voice
# request in the callbacks' order, a refused input format, and the error notice when the
# services are gone.
#   road_test.sh ZLUMO_DEVICE ZLUMO_DEVSERVER ZLUMO_SAMPLE_RESOURCES
set -euo pipefail
device=$1 devserver=$2 resources=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zlumo-road.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out "$work"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done; exit 1; }

"$resources" "$work/res"
"$devserver" --dir "$work/srv" --config-out "$work/cfg/config.json" >"$work/members.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 300); do [ -s "$work/members.out" ] && break; sleep 0.1; done
[ -s "$work/members.out" ] || fail "the development services did not start"
grep -q '"service_base_url":"https://127.0.0.1:' "$work/members.out" || fail "no service address printed"

# 44.1 kHz stereo is refused with the format named.
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w0" "$work/res/sample_44k_stereo.wav" \
  >"$work/format.out" 2>"$work/format.err"
rc=$?
set -e
[ "$rc" = 2 ] || fail "a 44.1 kHz stereo WAV exits $rc, not 2"
grep -q '44100 Hz, 2 channels, 16-bit PCM' "$work/format.err" || fail "the message does not name the format"

# The road: wake-up, the request, the answer, its exchange's end, then the spoken answer.
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w1" --fast --json --timeout 60 \
  --query "今天天气怎么样" "$work/res/sample.wav" >"$work/road.out" 2>"$work/road.err"
rc=$?
set -e
[ "$rc" = 0 ] || fail "the road exits $rc"
line() { grep -n -m1 -F "$1" "$work/road.out" | cut -d: -f1 || true; }
wake=$(line '{"event":"wakeup"}')
answer=$(line '{"event":"answer","content":"{\"status\":0')
ended=$(line '{"event":"final","code":10007}')
begin=$(line '{"event":"tts","status":0,"id":"1"}')
audio=$(line '{"event":"tts","status":1,"id":"1"')
finish=$(line '{"event":"tts","status":2,"id":"1"}')
written=$(line '{"event":"speech","path":')
for v in wake answer ended begin audio finish written; do [ -n "${!v}" ] || fail "no $v callback"; done
final_text=$(line '{"event":"asr","status":4')
if [ -n "$final_text" ]; then
  [ "$wake" -lt "$final_text" ] && [ "$final_text" -lt "$answer" ] || fail "the final text is out of order"
fi
[ "$wake" -lt "$answer" ] && [ "$answer" -lt "$ended" ] && [ "$ended" -lt "$begin" ] &&
  [ "$begin" -lt "$audio" ] && [ "$audio" -lt "$finish" ] && [ "$finish" -lt "$written" ] ||
  fail "callbacks out of order"
! grep -q '"event":"final","code":1000[146]' "$work/road.out" || fail "an error notice on the road"
grep -q '今天晴' "$work/road.out" || fail "the answer is not the service's"
[ "$(head -c 4 "$work/w1/answer.wav")" = RIFF ] || fail "no WAV written"

# With the services stopped, the text query ends with its failure notice and the exchange's end.
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w2" --fast --json --timeout 120 \
  --query "今天天气怎么样" "$work/res/sample.wav" >"$work/down.out" 2>"$work/down.err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "without services the sample exits $rc, not 1"
failed=$(grep -n -m1 -F '{"event":"final","code":10006}' "$work/down.out" | cut -d: -f1 || true)
ended=$(grep -n -m1 -F '{"event":"final","code":10007}' "$work/down.out" | cut -d: -f1 || true)
[ -n "$failed" ] && [ -n "$ended" ] && [ "$failed" -lt "$ended" ] || fail "no failure notice before the end"
echo "road ok"
