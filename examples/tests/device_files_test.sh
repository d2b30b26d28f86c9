#!/usr/bin/env bash
# What one device life writes (state, logs, statistics, saved audio, the sample's own answer):
# every file the owner's alone (0600), nothing written through a link planted under a file's
# name; and what the services send is printed on its own line, control characters escaped.
#   device_files_test.sh ZLUMO_DEVICE ZLUMO_DEVSERVER ZLUMO_SAMPLE_RESOURCES
set -euo pipefail
device=$1 devserver=$2 resources=$3
. "$(dirname "$0")/script_support.sh" files

# A transcript and an answer that try to start lines of their own and to move the terminal.
esc=$(printf '\033')
printf '今天天气\r怎么样%s[2J\n' "$esc" >"$work/transcripts.txt"
answer=$(printf 'fine\nFORGED line%s[31m' "$esc")
"$resources" "$work/res"
start_services "$devserver" --transcripts "$work/transcripts.txt" \
  --answer "$answer"

# One device life: wake-up, recognition with its audio saved, the answer spoken and written,
# the push channel logged in with a token (the cookie stored).
life() {  # write folder, output name
  set +e
  "$device" --config "$work/cfg" --resources "$work/res" --write "$1" --timeout 60 --token dev-login \
    "$work/res/sample.wav" >"$work/$2.out" 2>"$work/$2.err"
  rc=$?
  set -e
}
life "$work/w1" first
[ "$rc" = 0 ] || fail "the first life exits $rc"

# Everything written is a regular file of mode 0600 (the folder the sample made is 0700).
[ "$(stat -c %a "$work/w1")" = 700 ] || fail "the write folder is $(stat -c %a "$work/w1")"
written=$(cd "$work/w1" && find . -mindepth 1 -printf '%P\n' | sort)
for name in $written; do
  [ -f "$work/w1/$name" ] && [ ! -L "$work/w1/$name" ] || fail "$name is not a regular file"
  mode=$(stat -c %a "$work/w1/$name")
  [ "$mode" = 600 ] || fail "$name is written with mode $mode"
done
# The files a life is known to write are among them.
# (The statistics store is not used on this road; its own tests check it the same way.)
for name in answer.wav zlumo.log speechsdk.log zquss.log msgId.log tts_tone.log ZQS_Ident.dat; do
  grep -qx -- "$name" <<<"$written" || fail "$name was not written (written: $written)"
done

# What the services sent stays on its line, escaped as the library's logs write it.
out=$work/first.out
! grep -q '^FORGED' "$out" || fail "the answer started a line of its own"
grep -qF 'answer     fine\nFORGED line\x1B[31m' "$out" || fail "the answer is not escaped"
grep -qF 'asr        final: 今天天气\r怎么样\x1B[2J' "$out" || fail "the recognised text is not escaped"
! grep -q "$esc" "$out" || fail "an escape character reached the output"

# A second life in a folder where every name the first one wrote is a link to someone else's
# file: none is written through, and what the life writes instead is 0600 again.
mkdir -m 700 "$work/w2" "$work/victims"
for name in $written; do
  printf 'victim\n' >"$work/victims/$name"
  chmod 644 "$work/victims/$name"
  ln -s "$work/victims/$name" "$work/w2/$name"
done
# A link to a file that does not exist yet is not followed to make it either.
for name in answer.wav speechsdk.log zquss.log; do
  rm "$work/w2/$name" "$work/victims/$name"
  ln -s "$work/victims/made-through-a-link" "$work/w2/$name"
done
life "$work/w2" second
for name in $written; do
  [ -e "$work/victims/$name" ] || continue
  [ "$(cat "$work/victims/$name")" = victim ] || fail "$name was written through its link"
  [ "$(stat -c %a "$work/victims/$name")" = 644 ] || fail "the mode of $name's link target was changed"
done
[ ! -e "$work/victims/made-through-a-link" ] || fail "a file was made through a dangling link"
for name in $(cd "$work/w2" && find . -mindepth 1 -printf '%P\n'); do
  [ -L "$work/w2/$name" ] && continue
  [ -f "$work/w2/$name" ] || fail "$name in the second life is not a regular file"
  mode=$(stat -c %a "$work/w2/$name")
  [ "$mode" = 600 ] || fail "$name is written with mode $mode in the second life"
done
# The sample's answer replaced its link with a file of its own.
[ -f "$work/w2/answer.wav" ] && [ ! -L "$work/w2/answer.wav" ] || fail "answer.wav is still the planted link"
[ "$(head -c 4 "$work/w2/answer.wav")" = RIFF ] || fail "no WAV written in the second life"
echo "PASS"
