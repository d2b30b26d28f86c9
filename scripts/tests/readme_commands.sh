#!/usr/bin/env bash
# The README's first-day commands as written, from the top of the clone: ./scripts/run.sh; then
# the pieces run by hand on the release build it made and the live microphone's pipe, in one
# shell as a newcomer types them; run.sh with the public English voice. The pipe has a stand-in
# arecord on PATH (scripts/tests/stand-ins: the sample WAV's PCM at a microphone's pace).
# ./scripts/test.sh is the command this check runs inside, so it is not run again: it must parse,
# and the stages the README's table names must be the ones it runs. The sections on the board
# build and the install are run by scripts/readme-run.sh; a block beyond these fails the check.
#   scripts/tests/readme_commands.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "FAIL: $*" >&2; exit 1; }
# Every block runs with a private TMPDIR, so that two runs on one machine share nothing and the
# answer the sample leaves there without --write (zlumo-device-answer.wav) goes with this check.
out=$(mktemp -d "${TMPDIR:-/tmp}/zlumo-readme.XXXXXX")
mkdir "$out/tmp"
trap 'rm -rf "$out"' EXIT

# Four blocks here, one each under the board build and the install: none is left unrun.
[ "$(grep -c '^```sh$' README.md)" = 6 ] || fail "README.md shows sh blocks that no check runs"

two=$(scripts/readme-run.sh --print "The two commands")
while IFS= read -r line; do
  [ -n "$line" ] || continue
  case $line in
    ./scripts/test.sh*)
      echo "== README.md: $line"
      [ -x scripts/test.sh ] || fail "scripts/test.sh is not an executable script"
      bash -n scripts/test.sh || fail "scripts/test.sh does not parse"
      table=$(sed -n 's/^| `\([a-z]*\)` | .*/\1/p' README.md | tr '\n' ' ')
      runs=$(sed -n 's/^stages=\${ZL_STAGES:-"\(.*\)"}$/\1 /p' scripts/test.sh)
      [ -n "$runs" ] && [ "$table" = "$runs" ] ||
        fail "the README's stages ($table) are not those scripts/test.sh runs ($runs)"
      for stage in $runs; do
        grep -q "^    $stage)$" scripts/test.sh || fail "scripts/test.sh has no stage $stage"
      done
      echo "   not run here (it runs this check); it parses and runs the README's stages: $runs"
      ;;
    *)
      echo "== README.md: $line"
      start=$SECONDS
      TMPDIR="$out/tmp" bash -euo pipefail -c "$line" </dev/null || fail "'$line' exits $?"
      echo "   took $((SECONDS - start)) s"
      ;;
  esac
done <<<"$two"

hand=$(scripts/readme-run.sh --print "The two commands#2")
mic=$(scripts/readme-run.sh --print "The two commands#3")
case $mic in arecord\ *) ;; *) fail "the live-microphone block does not start with arecord" ;; esac
printf '== README.md, the pieces by hand, then the live microphone:\n%s\n%s\n' "$hand" "$mic"
# In a session of its own, so that the services the block leaves running are stopped with it.
# The block makes its folder with mktemp: the stand-in microphone is told the WAV there.
TMPDIR="$out/tmp" PATH="$PWD/scripts/tests/stand-ins:$PATH" ZL_ARECORD_SECONDS=20 \
  setsid timeout 300 bash -euo pipefail -c "$hand"$'\nexport ZL_ARECORD_WAV="$d/res/sample.wav"\n'"$mic" \
  </dev/null >"$out/stdout" 2>"$out/stderr" &
session=$!
stop() { kill -- -"$session" 2>/dev/null || true; rm -rf "$out"; }
trap stop EXIT
start=$SECONDS
set +e
wait "$session"
rc=$?
set -e
took=$((SECONDS - start))
kill -- -"$session" 2>/dev/null || true  # the services the block started
show() { echo "--- standard output"; cat "$out/stdout"; echo "--- standard error"; tail -n 30 "$out/stderr"; }
[ "$rc" = 0 ] || { show >&2; fail "the blocks exit $rc"; }
# Both requests, the WAV's and the pipe's, end with their answer.
for want in '^wakeup     wake word heard$' '^asr        final: 今天天气怎么样$' '^answer     今天晴，最高气温二十五度。$' \
            '^final      code 10007$' '^tts        finished, sentence 1$'; do
  [ "$(grep -c "$want" "$out/stdout")" = 2 ] || { show >&2; fail "not two requests with '$want'"; }
done
# The happy path tells no error: no start failure, no failed request.
! grep -q '^final      code 1000[1246]' "$out/stdout" || { show >&2; fail "an error notice on the README's road"; }
echo "   both requests answered; took $took s"

# The public English voice, offline.
voice=$(scripts/readme-run.sh --print "The two commands#4")
echo "== README.md: $voice"
start=$SECONDS
TMPDIR="$out/tmp" bash -euo pipefail -c "$voice" </dev/null >"$out/stdout" 2>"$out/stderr" || { show >&2; fail "the English voice's command exits $?"; }
grep -q -x 'answer     Tomorrow the weather will be cloudy with a light breeze from the west.' "$out/stdout" &&
  grep -q -x 'tts        finished, sentence 1' "$out/stdout" || { show >&2; fail "the English answer was not spoken"; }
echo "   the English answer spoken offline; took $((SECONDS - start)) s"
