#!/usr/bin/env bash
# The device's main loop against the development services: on a pipe that carries the sample's
# request twice at a microphone's pace, both requests are answered and spoken through ALSA's null
# playback device (the wake word heard again after the first exchange), and the loop ends at the
# pipe's end; on ALSA's null capture device it listens until SIGTERM and exits 0.
#   listen_test.sh ZLUMO_LISTEN ZLUMO_DEVSERVER ZLUMO_SAMPLE_RESOURCES
set -euo pipefail
listen=$1 devserver=$2 resources=$3
. "$(dirname "$0")/script_support.sh" listen

"$resources" "$work/res"
start_services "$devserver"

# The WAV's PCM (after its 44-byte header), 40 ms at a time as a microphone gives it.
mkdir "$work/blocks"
tail -c +45 "$work/res/sample.wav" | split -b 1280 -a 4 - "$work/blocks/b"
speak_twice() {
  local i f
  for i in 1 2; do
    for f in "$work"/blocks/b*; do
      cat "$f"
      sleep 0.04
    done
    # Quiet between the two requests, as in a room.
    head -c 64000 /dev/zero
  done
}
set +e
speak_twice | timeout 120 "$listen" --config "$work/cfg" --resources "$work/res" --write "$work/w1" \
  --capture - --playback null >"$work/pipe.out" 2>"$work/pipe.err"
rc=$?
set -e
[ "$rc" = 0 ] || fail "the loop on a pipe exits $rc"
cat "$work/pipe.out"
grep -q '^ready      listening on standard input$' "$work/pipe.out" || fail "no line when the loop is listening"
for want in '^wakeup     wake word heard$' '^answer     今天晴，最高气温二十五度。$' '^final      code 10007$' \
            '^tts        finished, sentence [0-9]*$'; do
  [ "$(grep -c "$want" "$work/pipe.out")" = 2 ] || fail "not two requests with '$want'"
done
echo "two requests on one pipe answered and spoken"

# ALSA's null capture device: listening until a signal.
"$listen" --config "$work/cfg" --resources "$work/res" --write "$work/w2" --capture null --playback null \
  >"$work/null.out" 2>"$work/null.err" &
pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/null.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready      listening on null$' "$work/null.out" || { kill "$pid"; fail "no line when listening on null"; }
kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
[ "$rc" = 0 ] || fail "the loop on the null device exits $rc after SIGTERM"
grep -q '^stop       signal SIGTERM$' "$work/null.out" || fail "the signal is not told"
echo "the loop on ALSA's null device listened until SIGTERM"

# No wake-up model: nothing can be heard, so the loop ends with 1 once that is told, and the
# temporary folder it made for the client is gone.
cp -r "$work/res" "$work/res-nowake"
rm "$work/res-nowake/end2end_wakeup_far.dat"
mkdir "$work/tmp"
exec {endless}< <(sleep 300)
endless_pid=$!
set +e
TMPDIR="$work/tmp" timeout 60 "$listen" --config "$work/cfg" --resources "$work/res-nowake" --capture - --playback null \
  <&"$endless" >"$work/deaf.out" 2>"$work/deaf.err"
rc=$?
set -e
kill "$endless_pid" 2>/dev/null || true
exec {endless}<&-
[ "$rc" = 1 ] || fail "the loop without a wake-up model exits $rc, not 1 (124: it stayed deaf)"
grep -q '^final      code 10004: 唤醒失败' "$work/deaf.out" || fail "the wake-up failure is not shown"
grep -q 'the wake-up model did not load: no wake word can be heard' "$work/deaf.err" || fail "the deaf start is not said"
grep -q '^stop' "$work/deaf.out" && fail "a deaf start is told as a stop by signal"
grep -q '^ready' "$work/deaf.out" && fail "a deaf start says it is ready"
[ -z "$(ls -A "$work/tmp")" ] || fail "the loop left its temporary folder behind: $(ls -A "$work/tmp")"
# --write a/b/c makes the parents.
set +e
timeout 60 "$listen" --config "$work/cfg" --resources "$work/res-nowake" --write "$work/deep/a/b" --capture - \
  --playback null </dev/null >/dev/null 2>&1
set -e
[ -f "$work/deep/a/b/zlumo.log" ] || fail "--write a/b/c did not make the parents"
echo "a deaf start ends the loop with 1"
