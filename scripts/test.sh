#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
#   1. native build with AddressSanitizer and UndefinedBehaviorSanitizer: every test and every fuzz
#      target's seed corpus replay, benchmarks built
#   2. native build with ThreadSanitizer: the tests labelled "threads", shuffled and repeated
#   3. armhf cross build: the tests labelled "target" (the seed corpus replays too), under qemu-arm;
#      then a staged install, the sample device application built against it, and the .deb
#   4. clang build of the libFuzzer targets, each run briefly from its seed corpus
# Set ZL_STAGES to a subset (for example "asan tsan") to run fewer, ZL_JOBS for the parallel jobs (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
. scripts/fuzz-lib.sh

jobs=${ZL_JOBS:-$(nproc)}
# Many tests wait on sockets and timers more than they compute: two per core keep the cores busy.
test_jobs=$((jobs * 2))
stages=${ZL_STAGES:-"asan tsan armhf fuzz"}
fuzz_seconds=${ZL_FUZZ_SECONDS:-10}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/testing/tsan.supp}

configure() {  # dir, then cmake arguments
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

built() { echo "=== $stage built in $((SECONDS - stage_start)) s"; }

for stage in $stages; do
  echo "=== $stage"
  stage_start=$SECONDS
  case $stage in
    asan)
      configure build/asan -DCMAKE_BUILD_TYPE=Debug "-DZL_SANITIZE=address;undefined" -DZL_BUILD_BENCH=ON
      cmake --build build/asan -j "$jobs"
      built
      ctest --test-dir build/asan -j "$test_jobs" --output-on-failure
      ;;
    tsan)
      configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZL_SANITIZE=thread
      cmake --build build/tsan -j "$jobs" --target zl_threaded_tests
      built
      # Shuffled and repeated, so that order dependence and races between tests show.
      GTEST_SHUFFLE=1 GTEST_REPEAT=2 ctest --test-dir build/tsan -j "$jobs" -L threads --output-on-failure
      ;;
    armhf)
      configure build/armhf -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
      # Only what runs here: the library, the target tests and the modules they load.
      cmake --build build/armhf -j "$jobs" --target zl_device_programs
      built
      ctest --test-dir build/armhf -j "$test_jobs" -L target --output-on-failure
      # The SDK as a device maker gets it: a staged install, the sample device application
      # built against it as a project of its own, and the .deb.
      rm -rf build/armhf-stage build/armhf-sample
      cmake --install build/armhf --prefix "$PWD/build/armhf-stage" >/dev/null
      cmake -S examples/zlumo-device -B build/armhf-sample -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf-toolchain.cmake" -DCMAKE_PREFIX_PATH="$PWD/build/armhf-stage" >/dev/null
      cmake --build build/armhf-sample
      qemu-arm -L / build/armhf-sample/zlumo-device --help >/dev/null
      (cd build/armhf && cpack -G DEB >/dev/null)
      ;;
    fuzz)
      fuzz_build "$jobs"
      built
      # The asan and armhf stages replay the seed corpora (fuzz_*_replay); fuzzing starts from them.
      case " $stages " in *" asan "*) export ZL_FUZZ_SEEDS_REPLAYED=1 ;; esac
      # One target per core at a time: each is a single-threaded process.
      export -f fuzz_one
      printf '%s\n' $(fuzz_targets) | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$fuzz_seconds"
      ;;
    *) echo "unknown stage $stage"; exit 2 ;;
  esac
  echo "=== $stage took $((SECONDS - stage_start)) s"
done
echo "all stages passed: $stages"
