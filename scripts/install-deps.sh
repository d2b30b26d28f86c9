#!/usr/bin/env bash
# Installs from Debian whatever the build, the tests and the cross build still lack.
# Does nothing (and needs no network) when everything is already present.
set -euo pipefail

native=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev libjsoncpp-dev libsqlite3-dev
  libuv1-dev libpcre3-dev libopus-dev libopencore-amrnb-dev libopencore-amrwb-dev
  libvo-amrwbenc-dev libcjson-dev libmbedtls-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libboost-dev libspandsp-dev
  libwebrtc-audio-processing-dev libspeexdsp-dev libeigen3-dev libgemmlowp-dev libopenblas-dev liblapack-dev libfftw3-dev flite1-dev libespeak-ng-dev libpcre2-dev
  libpocketsphinx-dev pocketsphinx-en-us libhtsengine-dev
  libsimde-dev clang libclang-rt-14-dev libfuzzer-14-dev openssl espeak-ng sptk python3-jieba
  g++-arm-linux-gnueabihf qemu-user iproute2
)
# The libraries the device build links, in their armhf multiarch form.
armhf=(
  libcurl4-openssl-dev libssl-dev zlib1g-dev libjsoncpp-dev libsqlite3-dev
  libuv1-dev libpcre3-dev libopus-dev libopencore-amrnb-dev libopencore-amrwb-dev
  libvo-amrwbenc-dev libcjson-dev libmbedtls-dev libgtest-dev libgmock-dev libfftw3-dev
)
optional=(ccache)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || echo "$p"
  done
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

want=( $(missing "${native[@]}") )
# node and npm only when the commands are missing: a machine may carry a node build of its own
# that includes npm and conflicts with Debian's npm package.
command -v npm >/dev/null || want+=( $(missing nodejs npm) )
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  "${sudo_cmd[@]}" dpkg --add-architecture armhf
fi
want+=( $(missing "${armhf[@]/%/:armhf}") )

# The pomelo framework's own server, which the push client's interoperability test runs
# (kept outside the repository; the test finds it through ZL_POMELO_MODULES).
pomelo_cache="${ZL_POMELO_CACHE:-${HOME:-/root}/.cache/zlumo-pomelo}"
install_pomelo() {
  if [ ! -f "$pomelo_cache/node_modules/pomelo/package.json" ] && command -v npm >/dev/null; then
    mkdir -p "$pomelo_cache"
    npm install --prefix "$pomelo_cache" --no-audit --no-fund pomelo@2.2.7 || echo "pomelo not installed"
  fi
}

if [ ${#want[@]} -eq 0 ] && [ -z "$(missing "${optional[@]}")" ]; then
  install_pomelo
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
if [ ${#want[@]} -gt 0 ]; then
  echo "installing: ${want[*]}"
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${want[@]}"
fi
for p in $(missing "${optional[@]}"); do
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$p" || echo "optional package $p not installed"
done
install_pomelo
