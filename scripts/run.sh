#!/usr/bin/env bash
# The main job: builds in release form, makes the sample's resources with the project's own
# writers, starts the development services on 127.0.0.1, runs the sample device application
# (zlumo-device) on the bundled WAV and prints the road of the voice request: wake-up,
# recognition text, the assistant's answer and the synthesised reply written to a WAV file.
# Stops the services by their PID and exits with the sample's exit code.
#   ZL_TARGET=armhf ./scripts/run.sh    the same with the device build, run under qemu-arm
#   ZL_JOBS=N                           build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
jobs=${ZL_JOBS:-$(nproc)}
target=${ZL_TARGET:-native}

# The services and the writers run on this machine in any case.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target zlumo-devserver zlumo-sample-resources zlumo-device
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
build/release/tools/devserver/zlumo-sample-resources "$run/resources"

build/release/tools/devserver/zlumo-devserver --dir "$run/services" --config-out "$run/config/config.json" \
  >"$run/services.members" 2>"$run/services.log" &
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

echo "== ${device[*]} $run/resources/sample.wav"
set +e
"${device[@]}" --config "$run/config" --resources "$run/resources" --write "$run/device" \
  --out "$run/answer.wav" "$run/resources/sample.wav" 2>"$run/device.log"
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "== zlumo-device exited $rc; its standard error:" >&2
  tail -n 20 "$run/device.log" >&2
fi
echo "== exit code $rc; the client's logs are in $run/device/"
exit "$rc"
