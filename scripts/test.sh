#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
#   1. native build with AddressSanitizer and UndefinedBehaviorSanitizer: every test, benchmarks built
#   2. native build with ThreadSanitizer: the tests labelled "threads"
#   3. armhf cross build: the tests labelled "target", under qemu-arm
#   4. clang build of the libFuzzer targets, each run briefly
# Set ZL_STAGES to a subset (for example "asan tsan") to run fewer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
stages=${ZL_STAGES:-"asan tsan armhf fuzz"}
fuzz_seconds=${ZL_FUZZ_SECONDS:-10}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

configure() {  # dir, then cmake arguments
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

for stage in $stages; do
  echo "=== $stage"
  case $stage in
    asan)
      configure build/asan -DCMAKE_BUILD_TYPE=Debug "-DZL_SANITIZE=address;undefined" -DZL_BUILD_BENCH=ON
      cmake --build build/asan -j "$jobs"
      ctest --test-dir build/asan -j "$jobs" --output-on-failure
      ;;
    tsan)
      configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZL_SANITIZE=thread
      cmake --build build/tsan -j "$jobs" --target zl_threaded_tests
      ctest --test-dir build/tsan -j "$jobs" -L threads --output-on-failure
      ;;
    armhf)
      configure build/armhf -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
      cmake --build build/armhf -j "$jobs"
      ctest --test-dir build/armhf -j "$jobs" -L target --output-on-failure
      ;;
    fuzz)
      configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DZL_BUILD_TESTS=OFF -DZL_BUILD_FUZZ=ON "-DZL_SANITIZE=address;undefined"
      cmake --build build/fuzz -j "$jobs" --target zl_fuzzers
      for f in $(cat build/fuzz/fuzzers.txt 2>/dev/null); do
        exe=$(find build/fuzz -type f -name "$f" -perm -u+x | head -n 1)
        echo "fuzzing $f for ${fuzz_seconds}s"
        corpus=$(mktemp -d)
        "$exe" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 "$corpus" 2>build/fuzz/$f.log || { tail -n 40 build/fuzz/$f.log; exit 1; }
        rm -rf "$corpus"
      done
      ;;
    *) echo "unknown stage $stage"; exit 2 ;;
  esac
done
echo "all stages passed: $stages"
