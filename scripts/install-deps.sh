#!/usr/bin/env bash
# Installs from Debian whatever a script still lacks; does nothing (and needs no network) when
# everything is already present.
#   install-deps.sh test   (the default) the tests, benchmarks, fuzz targets, the cross build
#                          and the pomelo npm server; fails when the npm registry cannot be reached
#   install-deps.sh run    the release build and the sample's run (ZL_TARGET=armhf: the cross
#                          build and qemu-arm as well)
#   install-deps.sh --help this text
# Environment: ZL_POMELO_CACHE, where the pomelo server is kept (~/.cache/zlumo-pomelo);
# ZL_TARGET=armhf with "run". Installs with apt-get (through sudo when not root) and npm.
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^set -euo pipefail$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
mode=${1:-test}
case $mode in run|test) ;; *) echo "usage: $0 [run|test]" >&2; exit 2 ;; esac

# What the release build of the library, the development services and the sample need.
run_native=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev libjsoncpp-dev libsqlite3-dev
  libuv1-dev libpcre3-dev libopus-dev libopencore-amrnb-dev libopencore-amrwb-dev
  libvo-amrwbenc-dev libcjson-dev libmbedtls-dev libcpp-httplib-dev libasound2-dev
)
run_cross=(g++-arm-linux-gnueabihf qemu-user)

native=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev libjsoncpp-dev libsqlite3-dev
  libuv1-dev libpcre3-dev libopus-dev libopencore-amrnb-dev libopencore-amrwb-dev
  libvo-amrwbenc-dev libcjson-dev libmbedtls-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libboost-dev libspandsp-dev
  libwebrtc-audio-processing-dev libspeexdsp-dev libeigen3-dev libgemmlowp-dev libopenblas-dev liblapack-dev libfftw3-dev flite1-dev libespeak-ng-dev libpcre2-dev libasound2-dev
  libpocketsphinx-dev pocketsphinx-en-us libhtsengine-dev festvox-us-slt-hts festlex-cmu
  libsimde-dev clang libclang-rt-14-dev libfuzzer-14-dev openssl espeak-ng sptk python3-jieba
  golang-github-mozillazg-go-pinyin-dev rime-data-pinyin-simp rime-data-terra-pinyin
  g++-arm-linux-gnueabihf qemu-user iproute2
)
# The libraries the device build and its tests link, in their armhf multiarch form.
armhf=(
  libcurl4-openssl-dev libssl-dev zlib1g-dev libjsoncpp-dev libsqlite3-dev
  libuv1-dev libpcre3-dev libopus-dev libopencore-amrnb-dev libopencore-amrwb-dev
  libvo-amrwbenc-dev libcjson-dev libmbedtls-dev libgtest-dev libgmock-dev libfftw3-dev
  libcpp-httplib-dev libasound2-dev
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

cross=no
if [ "$mode" = test ]; then
  want=( $(missing "${native[@]}") )
  cross=yes
  # node and npm only when the commands are missing: a machine may carry a node build of its own
  # that includes npm and conflicts with Debian's npm package.
  command -v npm >/dev/null || want+=( $(missing nodejs npm) )
else
  want=( $(missing "${run_native[@]}") )
  if [ "${ZL_TARGET:-native}" = armhf ]; then
    cross=yes
    want+=( $(missing "${run_cross[@]}") )
  fi
fi
if [ $cross = yes ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${sudo_cmd[@]}" dpkg --add-architecture armhf
  fi
  want+=( $(missing "${armhf[@]/%/:armhf}") )
fi

# The pomelo framework's own server, which the push client's interoperability test runs through
# testing/pomelo-server (kept outside the repository, in ZL_POMELO_CACHE).
pomelo_cache="${ZL_POMELO_CACHE:-${HOME:-/root}/.cache/zlumo-pomelo}"
install_pomelo() {
  [ "$mode" = test ] || return 0
  [ -f "$pomelo_cache/node_modules/pomelo/package.json" ] && return 0
  command -v npm >/dev/null || { echo "npm is missing: cannot install the pomelo server the tests need" >&2; exit 1; }
  local registry
  registry=$(npm config get registry 2>/dev/null || echo https://registry.npmjs.org/)
  # One quick look first: offline, npm would retry for minutes before it gives up.
  if ! npm ping --fetch-retries=0 --fetch-timeout=10000 >/dev/null 2>&1; then
    echo "the npm registry $registry cannot be reached: the pomelo server the tests need" \
      "(npm pomelo 2.2.7 into $pomelo_cache) is not installed; install it there, or set ZL_POMELO_CACHE" \
      "to a folder that holds node_modules/pomelo" >&2
    exit 1
  fi
  mkdir -p "$pomelo_cache"
  npm install --prefix "$pomelo_cache" --no-audit --no-fund --fetch-retries=1 pomelo@2.2.7 || {
    echo "npm could not install pomelo 2.2.7 into $pomelo_cache" >&2; exit 1; }
}

optional_missing=()
[ "$mode" = test ] && optional_missing=( $(missing "${optional[@]}") )
if [ ${#want[@]} -eq 0 ] && [ ${#optional_missing[@]} -eq 0 ]; then
  install_pomelo
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
if [ ${#want[@]} -gt 0 ]; then
  echo "installing: ${want[*]}"
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${want[@]}"
fi
for p in "${optional_missing[@]}"; do
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$p" || echo "optional package $p not installed"
done
install_pomelo
