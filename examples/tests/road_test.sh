#!/usr/bin/env bash
# The sample device application against the development services: the road of one voice
# request in the callbacks' order, a refused input format, and the error notice when the
# services are gone.
#   road_test.sh ZLUMO_DEVICE ZLUMO_DEVSERVER ZLUMO_SAMPLE_RESOURCES
set -euo pipefail
device=$1 devserver=$2 resources=$3
. "$(dirname "$0")/script_support.sh" road

"$resources" "$work/res"
start_services "$devserver"
grep -q '"service_base_url":"https://127.0.0.1:' "$work/members.out" || fail "no service address printed"

# 44.1 kHz stereo is refused with the format named.
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w0" "$work/res/sample_44k_stereo.wav" \
  >"$work/format.out" 2>"$work/format.err"
rc=$?
set -e
[ "$rc" = 2 ] || fail "a 44.1 kHz stereo WAV exits $rc, not 2"
grep -q '44100 Hz, 2 channels, 16-bit PCM' "$work/format.err" || fail "the message does not name the format"
# Other bad input and arguments exit 2 as well.
printf 'not audio' >"$work/bad.wav"
for args in "$work/bad.wav" "--no-such-option $work/res/sample.wav" "--timeout 0 $work/res/sample.wav"; do
  set +e
  # shellcheck disable=SC2086
  "$device" --config "$work/cfg" --resources "$work/res" --write "$work/w0" $args >/dev/null 2>"$work/args.err"
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "'$args' exits $rc, not 2"
done
grep -q 'timeout needs seconds' "$work/args.err" || fail "no message for a bad timeout"

# A start that cannot take what it is given says so and ends the run with 1, at once: no
# wake-up model, or a config.json that does not parse.
cp -r "$work/res" "$work/res-nowake"
rm "$work/res-nowake/end2end_wakeup_far.dat"
# The sample given up in a minute; its exit status in rc, its output in NAME.out/.err.
run_failing_start() {
  local name=$1
  shift
  set +e
  timeout 60 "$device" "$@" --no-speak --timeout 30 "$work/res/sample.wav" >"$work/$name.out" 2>"$work/$name.err"
  rc=$?
  set -e
}
run_failing_start nowake --config "$work/cfg" --resources "$work/res-nowake" --write "$work/w-nowake"
[ "$rc" = 1 ] || fail "a missing wake-up model exits $rc, not 1"
[ "$(grep -c '^final      code 10004' "$work/nowake.out")" = 1 ] || fail "a missing wake-up model is not told once"
grep -q '唤醒失败' "$work/nowake.out" || fail "the wake-up failure is not named"
# Deaf, it ends as soon as the failure is told, not at its input's end: an input that lasts
# longer than the minute the sample is given. The folder --write names is made with its parents.
exec {endless}< <(sleep 300)
endless_pid=$!
set +e
timeout 60 "$device" --config "$work/cfg" --resources "$work/res-nowake" --write "$work/deep/a/b" --no-speak - \
  <&"$endless" >"$work/nowake-live.out" 2>"$work/nowake-live.err"
rc=$?
set -e
kill "$endless_pid" 2>/dev/null || true
exec {endless}<&-
[ "$rc" = 1 ] || fail "a missing wake-up model on a live input exits $rc, not 1 (124: it listened on)"
grep -q 'the wake-up model did not load: no wake word can be heard' "$work/nowake-live.err" ||
  fail "the deaf start is not said"
[ -d "$work/deep/a/b" ] && [ -f "$work/deep/a/b/zlumo.log" ] || fail "--write a/b/c did not make the parents"
# Without --write the folder the sample makes for the client is gone at its exit.
mkdir "$work/tmp"
set +e
TMPDIR="$work/tmp" timeout 60 "$device" --config "$work/cfg" --resources "$work/res-nowake" --no-speak \
  "$work/res/sample.wav" >/dev/null 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "a missing wake-up model without --write exits $rc, not 1"
[ -z "$(ls -A "$work/tmp")" ] || fail "the sample left its temporary folder behind: $(ls -A "$work/tmp")"
mkdir -p "$work/cfg-bad"
printf '{"service_base_url": ' >"$work/cfg-bad/config.json"
run_failing_start badcfg --config "$work/cfg-bad" --resources "$work/res" --write "$work/w-badcfg"
[ "$rc" = 1 ] || fail "a config.json that does not parse exits $rc, not 1"
grep -q "^final      code 10002: config.json: cannot parse $work/cfg-bad/config.json" "$work/badcfg.out" ||
  fail "the configuration failure is not told with its file"

# The road: wake-up, the final text, the answer from the recognition stream, then its exchange's end
# and the spoken answer; beside it the push channel logs in with the token and brings the
# services' message. At real-time pace, as a microphone gives it: the audio after the wake
# word must reach the recognition, which starts only once the wake word has been heard.
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w1" --json --timeout 60 \
  --token dev-login "$work/res/sample.wav" >"$work/road.out" 2>"$work/road.err"
rc=$?
set -e
[ "$rc" = 0 ] || fail "the road exits $rc"
line() { grep -n -m1 -F "$1" "$2" | cut -d: -f1 || true; }
road=$work/road.out
wake=$(line '{"event":"wakeup"}' "$road")
final_text=$(line '{"event":"asr","status":4,"text":"今天天气怎么样"}' "$road")
answer=$(line '{"event":"answer","content":"{' "$road")
ended=$(line '{"event":"final","code":10007}' "$road")
begin=$(line '{"event":"tts","status":0,"id":"1"}' "$road")
audio=$(line '{"event":"tts","status":1,"id":"1"' "$road")
finish=$(line '{"event":"tts","status":2,"id":"1"}' "$road")
written=$(line '{"event":"speech","path":' "$road")
for v in wake final_text answer ended begin audio finish written; do [ -n "${!v}" ] || fail "no $v callback"; done
# The sample speaks the answer as soon as it has it, so the synthesis may start before the
# exchange's end notice, which follows the answer on the client's own thread.
[ "$wake" -lt "$final_text" ] && [ "$final_text" -lt "$answer" ] && [ "$answer" -lt "$ended" ] &&
  [ "$answer" -lt "$begin" ] && [ "$begin" -lt "$audio" ] && [ "$audio" -lt "$finish" ] &&
  [ "$finish" -lt "$written" ] || fail "callbacks out of order"
! grep -q '"event":"final","code":1000[146]' "$road" || fail "an error notice on the road"
# The sample's resources hold no offline voice: none was asked for, so no start failure is
# told; the online voice speaks.
! grep -q '"event":"final","code":10002' "$road" || fail "a start failure told for an offline voice nobody asked for"
grep -q '"logid\\" : \\"devserver-' "$road" && grep -q '"status\\" : 0' "$road" ||
  fail "the answer is not the service's"
grep -q '{"event":"login","status":0}' "$road" || fail "no push login"
grep -q '{"event":"push","content":".*pushed by zlumo-devserver' "$road" || fail "no pushed message"
# It came in the recognition stream: no text query was sent for it.
! grep -q 'POST /kessa/ws' "$work/server.err" || fail "the answer came by a text query"
grep -q '"event":"tts","status":1,"id":"1","bytes":[0-9]*,"chars":13' "$road" || fail "not the answer's 13 characters spoken"
[ "$(head -c 4 "$work/w1/answer.wav")" = RIFF ] || fail "no WAV written"

# The same WAV fed with --fast: the request is still heard whole, its end of speech too, and answered.
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w-fast" --fast --json --no-speak --timeout 60 \
  "$work/res/sample.wav" >"$work/fast.out" 2>"$work/fast.err"
rc=$?
set -e
[ "$rc" = 0 ] || fail "the WAV fed with --fast exits $rc, not 0"
[ -n "$(line '{"event":"asr","status":4,"text":"今天天气怎么样"}' "$work/fast.out")" ] &&
  [ -n "$(line '{"event":"final","code":10007}' "$work/fast.out")" ] || fail "the fast feed's request was not answered"
! grep -q '"event":"final","code":1000[1246]' "$work/fast.out" || fail "an error notice on the fast feed"

# A live microphone: raw PCM from a pipe whose writer delivers it in 40 ms pieces at real-time
# pace, then silence, as a microphone does, without end. The request must end, and be
# answered, while the writer is still there: the input is pushed as it arrives, not read to
# its end first. The sample then listens on until its input ends (the writer stopped).
tail -c +45 "$work/res/sample.wav" >"$work/sample.pcm"
mkfifo "$work/mic"
slow_writer() {
  exec python3 -c '
import sys, time
pcm = open(sys.argv[1], "rb").read()
out = sys.stdout.buffer
start = time.monotonic()
i = 0
try:
    while i < 15000:  # the sample, then silence; a reader that has gone ends it
        block = pcm[i * 1280:(i + 1) * 1280] or bytes(1280)
        time.sleep(max(0.0, start + i * 0.04 - time.monotonic()))
        out.write(block)
        out.flush()
        i += 1
except BrokenPipeError:
    pass
' "$work/sample.pcm"
}
slow_writer >"$work/mic" 2>/dev/null &
writer_pid=$!
timeout 120 "$device" --config "$work/cfg" --resources "$work/res" --write "$work/w4" --json --timeout 60 - \
  <"$work/mic" >"$work/live.out" 2>"$work/live.err" &
device_pid=$!
for _ in $(seq 1200); do grep -q -F '{"event":"final","code":10007}' "$work/live.out" && break; sleep 0.1; done
# Answered while the writer is still there; its end then ends the sample's input.
kill -0 "$writer_pid" 2>/dev/null || fail "the live request was not answered while its writer was there"
kill "$writer_pid" 2>/dev/null || true; wait "$writer_pid" 2>/dev/null || true
set +e
wait "$device_pid"
rc=$?
set -e
[ "$rc" = 0 ] || fail "the live request exits $rc"
for v in '{"event":"wakeup"}' '{"event":"asr","status":4,"text":"今天天气怎么样"}' '{"event":"final","code":10007}' \
         '"speech":"今天晴，最高气温二十五度。"' '{"event":"tts","status":2,"id":"1"}'; do
  grep -q -F "$v" "$work/live.out" || fail "the live request has no $v"
done

# Text output: the answer readable, no volume level a block unless asked; a WAV that stops in
# the middle of the request still ends with its answer (a second of silence follows the input).
head -c 100044 "$work/res/sample.wav" >"$work/cut.wav"
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w5" --timeout 60 "$work/cut.wav" \
  >"$work/text.out" 2>"$work/text.err"
rc=$?
set -e
[ "$rc" = 0 ] || fail "a request cut short exits $rc"
grep -q '^answer     今天晴，最高气温二十五度。$' "$work/text.out" || fail "the answer is not shown readable"
! grep -q '^asr        level' "$work/text.out" || fail "volume levels shown without --levels"
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w6" --levels --no-speak --timeout 60 \
  "$work/res/sample.wav" >"$work/levels.out" 2>"$work/levels.err" || fail "the request with --levels failed"
grep -q '^asr        level' "$work/levels.out" || fail "no volume levels with --levels"

# Silence holds no wake word: said so, exit 1 (not a time-out).
head -c 64000 /dev/zero >"$work/silence.pcm"
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w7" --timeout 60 - \
  <"$work/silence.pcm" >"$work/silent.out" 2>"$work/silent.err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "silence exits $rc, not 1"
grep -q 'no wake word heard' "$work/silent.err" || fail "silence is not said to hold no wake word"
! grep -q 'did not end within' "$work/silent.err" || fail "silence ends as a time-out"

# A text query beside a WAV keeps the query's answer; an answer that cannot be written exits 1.
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w8" --json --timeout 60 --query "你好" \
  --out "$work/no-such-folder/answer.wav" "$work/res/sample.wav" >"$work/both.out" 2>"$work/both.err"
rc=$?
set -e
grep -q '"request_query\\":\\"你好\\"' "$work/both.out" || fail "the query's answer is lost beside a WAV"
grep -q '{"event":"tts","status":2,"id":"1"}' "$work/both.out" || fail "the query's answer is not spoken"
[ "$rc" = 1 ] || fail "a request whose answer cannot be written exits $rc, not 1"
grep -q "cannot write $work/no-such-folder/answer.wav" "$work/both.err" || fail "no message for the unwritable answer"
# The answer names the query it replies to (read from the service's JSON): the query's request
# ends with its notice, not with the time allowed.
! grep -q 'did not end within' "$work/both.err" || fail "the query's answer was not taken for the query's"

# A pipe that carries two requests at a microphone's pace: both are served in one run.
mkdir "$work/blocks"
tail -c +45 "$work/res/sample.wav" | split -b 1280 -a 4 - "$work/blocks/b"
speak_twice() {
  local i f
  for i in 1 2; do
    for f in "$work"/blocks/b*; do cat "$f"; sleep 0.04; done
    head -c 64000 /dev/zero
  done
}
set +e
speak_twice | "$device" --config "$work/cfg" --resources "$work/res" --write "$work/w-two" --no-speak --timeout 60 - \
  >"$work/two.out" 2>"$work/two.err"
rc=$?
set -e
[ "$rc" = 0 ] || fail "two requests on one pipe exit $rc, not 0"
[ "$(grep -c '^final      code 10007$' "$work/two.out")" = 2 ] || fail "not both requests of the pipe served"
[ "$(grep -c '^wakeup     wake word heard$' "$work/two.out")" = 2 ] || fail "the second wake word not heard"
grep -q '^ready      listening on standard input$' "$work/two.out" || fail "no line when the sample listens"

# With the services stopped: the recognition ends with its error notice, and a text query with
# its failure notice before the exchange's end; both exit 1.
stop_services
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w2" --fast --json --timeout 120 \
  "$work/res/sample.wav" >"$work/down.out" 2>"$work/down.err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "a recognition without services exits $rc, not 1"
[ -n "$(line '{"event":"final","code":10004,' "$work/down.out")" ] || fail "no recognition error notice"
set +e
"$device" --config "$work/cfg" --resources "$work/res" --write "$work/w3" --json --timeout 120 \
  --query "今天天气怎么样" - </dev/null >"$work/query.out" 2>"$work/query.err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "a text query without services exits $rc, not 1"
failed=$(line '{"event":"final","code":10006,"desc":"text query failed' "$work/query.out")
ended=$(line '{"event":"final","code":10007}' "$work/query.out")
[ -n "$failed" ] && [ -n "$ended" ] && [ "$failed" -lt "$ended" ] || fail "no failure notice before the end"
echo "road ok"
