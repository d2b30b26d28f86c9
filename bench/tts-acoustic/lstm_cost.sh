#!/usr/bin/env bash
# The Mandarin LSTM voice's cost with the sample's models (the Chinese text model that
# zlumo-sample-resources writes, with Debian's lexicon data, and the writer-made LSTM voice of a
# device's size), counted as ARM instructions under qemu-arm:
#   bench/tts-acoustic/lstm_cost.sh [NATIVE_BUILD [ARMHF_BUILD [WORK]]]
# NATIVE_BUILD (default build/gcc, configured with -DZL_BUILD_BENCH=ON) writes the models with
# count_tts_load; ARMHF_BUILD (default build/armhf) holds the device build's libraries, against
# which count_tts_load is linked here. Prints the instructions of a load, of the three sentences
# (per second of audio) and up to the first audio, and the peak resident memory of the native
# program (above one that loads nothing). Each count streams qemu's block log through
# bench/synthesis-network/tb_count.py; the sentences take some minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build/gcc}
arm=${2:-build/armhf}
work=${3:-${TMPDIR:-/tmp}/zl_lstm_cost}
mkdir -p "$work/models"
ninja -C "$native" count_tts_load >/dev/null
ninja -C "$arm" zl_etts_stage_install zl_synthesis zl_tts_tn zl_tts_acoustic zl_tts_eng zl_tts_ta \
  zl_synthesis_network zl_etts_engine zl_speech_online zl_speech_runtime >/dev/null
"$native/bench/tts-acoustic/count_tts_load" write "$work/models" lstm sample

# The compile line is taken whole before it is searched: a reader that stops early would end the
# writer with SIGPIPE, which pipefail turns into the script's failure.
commands=$(ninja -C "$native" -t commands count_tts_load)
incs=$(grep -m 1 'load_count\.cpp' <<<"$commands" | grep -o ' -I[^ ]*' | sort -u | sed "s| -I\([^/]\)| -I$native/\1|")
libs=""
for l in engines/tts-acoustic/libzl_etts_stage_install speech-sdk/synthesis/libzl_synthesis engines/tts-text/tts-tn/libzl_tts_tn \
         engines/tts-acoustic/libzl_tts_acoustic engines/tts-text/tts-eng/libzl_tts_eng engines/tts-text/tts-ta/libzl_tts_ta \
         engines/synthesis-network/libzl_synthesis_network engines/etts-engine/libzl_etts_engine \
         speech-sdk/online/libzl_speech_online platform/bv32/libzl_bv32 platform/g72x/libzl_g72x \
         speech-sdk/runtime/libzl_speech_runtime speech-sdk/runtime/libzl_private_file; do
  libs="$libs $arm/$l.a"
done
# shellcheck disable=SC2086
arm-linux-gnueabihf-g++ -O2 -std=c++17 $incs bench/tts-acoustic/load_count.cpp -o "$work/count_tts_load" \
  -Wl,--start-group $libs -Wl,--end-group -lopus -lopencore-amrnb -lopencore-amrwb -lpcre -lpcreposix -lcrypto -lcurl -lz \
  -lsqlite3 -ldl -lpthread 2>/dev/null

count() {  # name, arguments: the guest instructions of one run
  local fifo="$work/$1.fifo"
  rm -f "$fifo"
  mkfifo "$fifo"
  python3 bench/synthesis-network/tb_count.py "$fifo" --by-symbol >"$work/$1.count" &
  local reader=$!
  shift
  qemu-arm -L / -d nochain,exec,in_asm -D "$fifo" "$work/count_tts_load" "$@" >"$work/out.txt" 2>&1
  wait "$reader"
  rm -f "$fifo"
  head -n 1 "$work/$(basename "$fifo" .fifo).count"
}
load=$(count load 1 "$work/models")
first=$(count first first "$work/models")
speak=$(count speak speak "$work/models")
seconds=$(grep -o '^[0-9.]* s of audio' "$work/out.txt" | cut -d' ' -f1)
echo "load: $load instructions"
echo "first audio: $((first - load)) instructions after the load"
awk -v s="$speak" -v l="$load" -v a="$seconds" 'BEGIN { printf "sentences: %d instructions, %.2f s of audio, %.1f M per audio second\n", s - l, a, (s - l) / a / 1e6 }'
echo "largest shares of the sentences (with the load):"
sed -n '2,8p' "$work/speak.count"
idle=$(/usr/bin/time -f %M "$native/bench/tts-acoustic/count_tts_load" 0 "$work/models" 2>&1 >/dev/null | tail -n 1)
peak=$(/usr/bin/time -f %M "$native/bench/tts-acoustic/count_tts_load" speak "$work/models" 2>&1 >/dev/null | tail -n 1)
echo "peak resident memory (native): $(((peak - idle) / 1024)) MiB above an idle process"
