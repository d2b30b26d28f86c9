#!/usr/bin/env bash
# The main job: builds in release form, makes the sample's resources with the project's own
# writers, starts the development services on 127.0.0.1, runs the sample device application
# (zlumo-device) on the bundled WAV and prints the road of the voice request: wake-up,
# recognition text, the assistant's answer and the synthesised reply written to a WAV file.
# Stops the services by their PID and exits with the sample's exit code.
# Options and environment:
#   ZL_TARGET=armhf ./scripts/run.sh    the same with the device build, run under qemu-arm
#                                       (ZL_TARGET=native, the default: the native build)
#   ZL_JOBS=N                           build jobs (default: all cores)
#   ./scripts/run.sh --voice-en FILE    the services answer in English and the sample speaks the
#                                       answer offline with the English voice FILE: an htsvoice 1.0
#                                       voice (converted by htsvoice_convert first, e.g. Debian's
#                                       festvox-us-slt-hts) or an English speech model
#   ./scripts/run.sh --help             prints this text
# What it writes: build/release (and build/release-armhf), build/run (the resources, the
# services' folder and config.json, the client's logs in build/run/device, build/run/answer.wav).
# Exit codes: the sample's (0 the request ended with its notice of success, 1 an error notice,
# no wake word heard or the answer not written, 2 a bad argument).
set -euo pipefail
voice_en=
while [ $# -gt 0 ]; do
  case $1 in
    --voice-en)
      [ $# -ge 2 ] || { echo "--voice-en needs a voice file" >&2; exit 2; }
      voice_en=$(realpath -e -- "$2") || { echo "no voice file $2" >&2; exit 2; }
      shift 2 ;;
    -h|--help) sed -n '2,/^set -euo pipefail$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: $0 [--voice-en FILE] [--help]" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
jobs=${ZL_JOBS:-$(nproc)}
target=${ZL_TARGET:-native}

# The services and the writers run on this machine in any case.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZL_BUILD_TESTS=OFF >/dev/null
tools=(zlumo-devserver zlumo-sample-resources zlumo-device)
[ -z "$voice_en" ] || tools+=(htsvoice_convert)
cmake --build build/release -j "$jobs" --target "${tools[@]}"
case $target in
  native) device=(build/release/examples/zlumo-device/zlumo-device) ;;
  armhf)
    cmake -S . -B build/release-armhf -G Ninja -DCMAKE_BUILD_TYPE=Release -DZL_BUILD_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake >/dev/null
    cmake --build build/release-armhf -j "$jobs" --target zlumo-device
    device=(qemu-arm -L / build/release-armhf/examples/zlumo-device/zlumo-device)
    ;;
  *) echo "ZL_TARGET is native or armhf, not $target" >&2; exit 2 ;;
esac

run=build/run
rm -rf "$run"
mkdir -p "$run"
services=()
speak=()
if [ -z "$voice_en" ]; then
  build/release/tools/devserver/zlumo-sample-resources "$run/resources"
else
  # The offline engine's text models beside the voice, with the CMU pronouncing dictionary when
  # festlex-cmu is installed.
  lexicon=(); cmudict=/usr/share/festival/dicts/cmu/cmudict-0.4.out
  [ ! -f "$cmudict" ] || lexicon=(--lexicon "$cmudict")
  build/release/tools/devserver/zlumo-sample-resources "$run/resources" --offline-voice "${lexicon[@]}"
  if [ "$(head -c 8 "$voice_en")" = "[GLOBAL]" ]; then
    echo "== converting $voice_en"
    build/release/tools/tts-acoustic/htsvoice_convert "$voice_en" "$run/voice_en.dat"
    voice_en=$run/voice_en.dat
  fi
  services=(--answer "Tomorrow the weather will be cloudy with a light breeze from the west.")
  speak=(--voice-en "$voice_en")
fi

build/release/tools/devserver/zlumo-devserver --dir "$run/services" --config-out "$run/config/config.json" \
  "${services[@]}" >"$run/services.members" 2>"$run/services.log" &
server=$!
stop_services() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
trap stop_services EXIT
for _ in $(seq 100); do [ -s "$run/services.members" ] && break; sleep 0.1; done
if [ ! -s "$run/services.members" ]; then
  echo "the development services did not start:" >&2
  cat "$run/services.log" >&2
  exit 1
fi
echo "== development services (pid $server), config.json members:"
cat "$run/services.members"

echo "== ${device[*]}${speak[*]:+ ${speak[*]}} $run/resources/sample.wav"
set +e
"${device[@]}" --config "$run/config" --resources "$run/resources" --write "$run/device" \
  --out "$run/answer.wav" "${speak[@]}" "$run/resources/sample.wav" 2>"$run/device.log"
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "== zlumo-device exited $rc; its standard error:" >&2
  tail -n 20 "$run/device.log" >&2
fi
echo "== exit code $rc; the client's logs are in $run/device/"
exit "$rc"
