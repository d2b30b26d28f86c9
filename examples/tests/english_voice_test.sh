#!/usr/bin/env bash
# The sample device application speaking English offline with a public voice, run the way
# scripts/run.sh --voice-en runs it: Debian's festvox-us-slt-hts voice converted by
# htsvoice_convert, the resources with the offline engine's text models (the CMU pronouncing
# dictionary of festlex-cmu as the English lexicon), the development services answering in
# English. The spoken answer must be heard back as its sentence by pocketsphinx with a grammar
# of a few sentences, and the services must not have synthesised it. Skipped (77), saying why,
# where the Debian packages are not installed.
#   english_voice_test.sh ZLUMO_DEVICE ZLUMO_DEVSERVER ZLUMO_SAMPLE_RESOURCES HTSVOICE_CONVERT RECOGNISE_SENTENCES|""
set -euo pipefail
device=$1 devserver=$2 resources=$3 convert=$4 recognise=$5
voice=/usr/share/festival/voices/us/cmu_us_slt_arctic_hts/hts/cmu_us_slt_arctic_hts.htsvoice
cmudict=/usr/share/festival/dicts/cmu/cmudict-0.4.out
skip() { echo "SKIP: $* (scripts/install-deps.sh test installs it)"; exit 77; }
[ -f "$voice" ] || skip "no public voice at $voice: festvox-us-slt-hts is not installed"
[ -f "$cmudict" ] || skip "no CMU dictionary at $cmudict: festlex-cmu is not installed"
for f in /usr/lib/python3/dist-packages/jieba/dict.txt /usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go \
  /usr/share/rime-data/pinyin_simp.dict.yaml; do
  [ -f "$f" ] || skip "no $f: python3-jieba, golang-github-mozillazg-go-pinyin-dev or rime-data-pinyin-simp is not installed"
done
[ -n "$recognise" ] || skip "this build has no pocketsphinx recogniser: libpocketsphinx-dev or pocketsphinx-en-us is not installed"

. "$(dirname "$0")/script_support.sh" voice-en

sentence="Tomorrow the weather will be cloudy with a light breeze from the west."
"$convert" "$voice" "$work/voice_en.dat" >"$work/convert.out" 2>"$work/convert.err" || fail "the voice does not convert"
# The summary says which labels the converted voice expects.
grep -q -F '"X" for an undefined field' "$work/convert.out" && grep -q -F '"sil" and "sp" for pauses' "$work/convert.out" ||
  fail "the converter does not say which labels the voice expects"
"$resources" "$work/res" --offline-voice --lexicon "$cmudict" >"$work/res.out" 2>"$work/res.err" ||
  fail "the offline resources are not written"
# The development services answering with the text $1.
start_server() {
  stop_services
  start_services "$devserver" --answer "$1"
}
start_server "$sentence"

# What cannot be spoken is refused before the start: no voice file, no English text model.
for case in "missing-voice" "no-text-model"; do
  res=$work/res voice_file=$work/voice_en.dat
  if [ "$case" = missing-voice ]; then voice_file=$work/no-such-voice.dat; want="--voice-en: $voice_file is not a file"; fi
  if [ "$case" = no-text-model ]; then
    cp -r "$work/res" "$work/res-notext"; rm "$work/res-notext/zq_etts_text_en.dat"; res=$work/res-notext
    want="--voice-en: $work/res-notext/zq_etts_text_en.dat not found"
  fi
  set +e
  "$device" --config "$work/cfg" --resources "$res" --write "$work/w-$case" --voice-en "$voice_file" \
    "$work/res/sample.wav" >"$work/$case.out" 2>"$work/$case.err"
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "$case exits $rc, not 2"
  grep -q -F -- "$want" "$work/$case.err" || fail "$case is not named ($want)"
done

# The sample on the test's settings and resources; its exit status in rc, its output in NAME.out/.err.
run_device() {
  local name=$1
  shift
  set +e
  "$device" --config "$work/cfg" --resources "$work/res" "$@" >"$work/$name.out" 2>"$work/$name.err"
  rc=$?
  set -e
}

# A file the engine does not take as an English voice leaves the sample without one: the English
# answer goes to the Chinese voice, which reads its letters one by one with the Chinese lexicon
# of Debian's data; an answer it cannot read either finishes without sound, which is told, with
# exit 1.
run_device bad-voice --write "$work/w-bad" --out "$work/bad.wav" --voice-en "$work/res/sample.wav" "$work/res/sample.wav"
[ "$rc" = 0 ] || fail "a WAV given as the English voice exits $rc, not 0"
grep -q -x 'tts        finished, sentence 1' "$work/bad-voice.out" || fail "the answer without an English voice did not finish"
start_server "..."
run_device silent --write "$work/w-silent" --out "$work/silent.wav" --voice-en "$work/res/sample.wav" "$work/res/sample.wav"
[ "$rc" = 1 ] || fail "an answer spoken without sound exits $rc, not 1"
grep -q 'sentence 1 was synthesised without sound' "$work/silent.err" || fail "the soundless answer is not told"
start_server "$sentence"

# The road with the English voice, as scripts/run.sh runs it.
run_device road --write "$work/w" --out "$work/answer.wav" --voice-en "$work/voice_en.dat" "$work/res/sample.wav"
[ "$rc" = 0 ] || fail "the sample with the English voice exits $rc"
grep -q -x -F "answer     $sentence" "$work/road.out" || fail "the English answer is not shown"
grep -q -x 'tts        finished, sentence 1' "$work/road.out" || fail "the answer's synthesis did not finish"
! grep -q '^final      code 1000[14]' "$work/road.out" || fail "an error notice on the road"
! grep -q 'text2audio' "$work/server.err" || fail "the services synthesised the answer, not the offline voice"
heard=$("$recognise" "$work/answer.wav" "tomorrow the weather will be cloudy with a light breeze from the west" \
  "the quick brown fox jumps over the lazy dog near the river bank" "please be there at seven" \
  "hello there how are you today" "please remind me to call my mother at seven o'clock tomorrow evening" 2>"$work/recognise.err") ||
  fail "pocketsphinx cannot listen"
[ "$heard" = "tomorrow the weather will be cloudy with a light breeze from the west" ] ||
  fail "pocketsphinx heard '$heard' in the spoken answer"

# An answer with a time and numbers: they are spoken in English, not lost nor left to the
# Chinese voice.
numbers="Your meeting with Anna is at 10:30 tomorrow in room 25."
start_server "$numbers"
run_device numbers --write "$work/w-numbers" --out "$work/numbers.wav" --voice-en "$work/voice_en.dat" "$work/res/sample.wav"
[ "$rc" = 0 ] || fail "the sample with the English voice exits $rc on the answer with numbers"
grep -q -x -F "answer     $numbers" "$work/numbers.out" || fail "the answer with numbers is not shown"
! grep -q 'text2audio' "$work/server.err" || fail "the services synthesised the answer with numbers"
heard_numbers=$("$recognise" "$work/numbers.wav" "your meeting with anna is at ten thirty tomorrow in room twenty five" \
  "your meeting with anna is at tomorrow in room" "your meeting with anna is at three tomorrow in room" \
  "tomorrow the weather will be cloudy with a light breeze from the west" 2>"$work/recognise-numbers.err") ||
  fail "pocketsphinx cannot listen to the answer with numbers"
[ "$heard_numbers" = "your meeting with anna is at ten thirty tomorrow in room twenty five" ] ||
  fail "pocketsphinx heard '$heard_numbers' in the answer with numbers"
echo "english voice ok: heard '$heard' and '$heard_numbers'"
