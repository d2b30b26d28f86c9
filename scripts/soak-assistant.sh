#!/usr/bin/env bash
# The assistant client's long soak: one process, a few hundred voice requests through the
# facade with the real wake-up and recognition modules, every kind in turn (answered, empty,
# bare wake word, HTTP 500, cut stream, silent server), each with a text of its own so that a
# stale answer shows, and the process's memory, threads and descriptors printed every 50
# requests. The short form (50 requests) runs with the tests.
#   scripts/soak-assistant.sh [REQUESTS]     (default 400; ZL_JOBS sets the build's jobs)
#   scripts/soak-assistant.sh --help         this text
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^set -euo pipefail$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
requests=${1:-400}
jobs=${ZL_JOBS:-3}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ ! -f build/asan/build.ninja ]; then
  # As the test command makes it, so that either can reuse the other's build.
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DZL_SANITIZE=address;undefined" -DZL_BUILD_BENCH=ON \
    -DZL_BUILD_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build build/asan -j "$jobs" --target zl_assistant_road_tests
ZL_SOAK_REQUESTS=$requests build/asan/assistant/assistant-core/tests/zl_assistant_road_tests \
  --gtest_filter=Sequences.SoakOfMixedRequests
