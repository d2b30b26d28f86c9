#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite:
#   1. asan: native clang build with AddressSanitizer and UndefinedBehaviorSanitizer: every test and every fuzz
#      target's seed corpus replay, benchmarks and libFuzzer targets built
#   2. tsan: native clang build with ThreadSanitizer: the tests labelled "threads", shuffled and repeated;
#      without stage 3, a native gcc build (build/gcc) of the libraries the device build cannot make
#      and of the test programs it does not run (labelled "host"), which then run
#   3. armhf: native gcc release build (every library source, the README's programs) and armhf cross build:
#      the tests labelled "target" (the seed corpus replays too), under qemu-arm; beside them, a
#      native gcc build's (build/gcc) test programs labelled "host", which the device build does not
#      run, so that every test program runs in a gcc build; and every command of the README as
#      written (the board build, install and sample build, run.sh, the sample by hand and on a live
#      pipe, the English voice), the .debs, and a check that they unpack on a clean root, their
#      dependencies are met and the sample links against them
#   4. fuzz: the libFuzzer targets of stage 1 (or a build of their own), each run briefly from its seed corpus;
#      with stages 1 and 2 both run, they run beside stage 2's tests, at the lowest priority;
#      with stages 1 and 3 both run, stage 3's builds start beside stage 1's tests, likewise, and go on
#      beside stage 2's tests
# The stages are asan, tsan, armhf and fuzz; an unknown name in ZL_STAGES is refused before any work.
# Set ZL_STAGES to a subset (for example "asan tsan") to run fewer, ZL_JOBS for the parallel jobs (default: the cores);
# the tests run three per job at once, four under TSan (at most 24).
# The asan stage's tests run shuffled once, the seed shown (ZL_SHUFFLE_SEED: 1, as the fuzzers' seed; 0 picks one at random).
# Environment: ZL_STAGES, ZL_JOBS, ZL_FUZZ_SECONDS (10), ZL_FUZZ_SEED (1; 0: a random one), ZL_SHUFFLE_SEED (1; 0: a random one),
# ZL_POMELO_CACHE (where install-deps.sh keeps the pomelo server); ASAN_OPTIONS, UBSAN_OPTIONS and
# TSAN_OPTIONS are kept when set. Each stage configures its own folders (build/asan, build/tsan,
# build/gcc, build/release, build/armhf) with every project option given, so a folder configured by hand before
# is set back to what the stage needs. Exits 0 when every stage passed.
#   ./scripts/test.sh --help    prints this text
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,/^set -euo pipefail$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--help]  (ZL_STAGES selects the stages)" >&2; exit 2 ;;
esac
all_stages="asan tsan armhf fuzz"
stages=${ZL_STAGES:-"asan tsan armhf fuzz"}
# A misspelt stage would otherwise be found only after the builds before it.
for stage in $stages; do
  case " $all_stages " in
    *" $stage "*) ;;
    *) echo "unknown stage '$stage' in ZL_STAGES; the stages are: $all_stages" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
. scripts/fuzz-lib.sh

jobs=${ZL_JOBS:-$(nproc)}
# Many tests wait on sockets and timers more than they compute: on two cores, two tests per core
# kept them half busy under AddressSanitizer and under qemu-arm and a fifth busy under
# ThreadSanitizer, so three per core run, four under ThreadSanitizer (at most 24 at once, for the
# memory of a machine with many cores).
test_jobs=$((jobs * 3 > 24 ? 24 : jobs * 3))
tsan_test_jobs=$((jobs * 4 > 24 ? 24 : jobs * 4))
target_test_jobs=$test_jobs
fuzz_seconds=${ZL_FUZZ_SECONDS:-10}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/testing/tsan.supp}

# Every project option is given (the stage's own arguments after the defaults win), so that a
# folder somebody configured by hand is built as the stage needs it, not as it was left.
configure() {  # dir, then cmake arguments
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DZL_BUILD_TESTS=ON -DZL_BUILD_BENCH=OFF -DZL_BUILD_FUZZ=OFF -DZL_SANITIZE= \
    -DZL_LIBRARY_COMPILE_OPTIONS= "$@" >/dev/null
}

built() { echo "=== $stage built in $((SECONDS - stage_start)) s"; }

# The fuzz targets, one per core at a time (each is a single-threaded process), from ZL_FUZZ_DIR.
fuzz_run() {
  printf '%s\n' $(fuzz_targets) | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$fuzz_seconds"
}
# The tsan stage's tests wait on sockets and timers most of their time: when the asan stage has made the fuzzers, they fuzz meanwhile,
# at the lowest priority so that the tests get the processor whenever they ask for it. Each
# target still fuzzes for its seconds. The fuzz stage waits for them and shows what they printed.
fuzz_early=
case " $stages " in
  *" asan "*"tsan "*"fuzz "*) fuzz_early=build/fuzz-run.log ;;
esac
fuzz_pid=
# The asan stage's tests wait on sockets and timers more than they compute: the armhf stage's two
# builds (the native release build the README's commands and the amd64 packages use, then the
# device build) start beside them, at the lowest priority, so that the tests get the processor
# whenever they ask for it. They pause while the tsan stage builds, go on beside its tests (the
# fuzzers there fuzz for a fixed time, not a fixed work, so they share the tests' idle time with
# the builds) and end in the armhf stage, which waits for them.
early_builds=
case " $stages " in
  *" asan "*"armhf "*) early_builds=build/early-builds.log ;;
esac
early_pid=
# The README's commands and the packages, beside the armhf stage's tests.
readme_pid=
# The gcc build's host tests, likewise.
host_pid=
# Whatever runs beside a stage ends with the run, a paused one as well.
end_beside() {
  local p
  for p in "$fuzz_pid" "$early_pid" "$readme_pid" "$host_pid"; do
    [ -n "$p" ] || continue
    kill -- -"$p" 2>/dev/null || true
    kill -CONT -- -"$p" 2>/dev/null || true
  done
}
trap end_beside EXIT
release_build() {
  # run.sh's folder and options (the rest at their defaults), so that run.sh builds nothing again.
  configure build/release -DCMAKE_BUILD_TYPE=Release -DZL_BUILD_TESTS=OFF
  cmake --build build/release -j "$jobs"
}
armhf_build() {
  configure build/armhf -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
  # Only what runs here: the library, the target tests and the modules they load.
  cmake --build build/armhf -j "$jobs" --target zl_device_programs
}
# The test programs the device build does not run (label host), and the libraries it cannot make
# (x86-64 vector kernels), built by gcc: with the programs the device build runs, every test
# program runs in a gcc build. The libraries' objects are those of the release build.
host_build() {
  configure build/gcc -DCMAKE_BUILD_TYPE=Release
  cmake --build build/gcc -j "$jobs" --target zl_host_tests zl_host_only_libraries
}
host_tests() {
  ctest --test-dir build/gcc -j "$test_jobs" -L host --output-on-failure
}
# The armhf stage's check of the SDK as a device maker gets it, by the README's own commands: the
# board build, an install, the sample device application built against it as a project of its
# own; run.sh (with its release build), the pieces by hand, the live microphone's pipe, the public
# English voice; the .debs of both builds, installed side by side.
readme_and_packages() {
  set -euo pipefail
  rm -rf build/sdk build/sample build/listen
  ./scripts/readme-run.sh "Building for the board" "Installing the SDK" >/dev/null
  qemu-arm -L / build/sample/zlumo-device --help >/dev/null
  qemu-arm -L / build/listen/zlumo-listen --help >/dev/null
  ZL_JOBS=$jobs ./scripts/tests/readme_commands.sh >build/readme_commands.log 2>&1 ||
    { tail -n 60 build/readme_commands.log; return 1; }
  grep -e '^== README' -e '^   ' build/readme_commands.log
  (cd build/armhf && cpack -G DEB >/dev/null)
  # The native packages from run.sh's release build, to install beside the board's.
  (cd build/release && cpack -G DEB >/dev/null)
  ./scripts/tests/deb_check.sh build/armhf build/release
}

for stage in $stages; do
  echo "=== $stage"
  stage_start=$SECONDS
  case $stage in
    asan)
      # clang compiles the unoptimised, instrumented objects far faster than gcc; the device build
      # stays with gcc, so both compilers build every library source.
      # The libFuzzer targets are made here as well: the fuzz stage runs them instead of building
      # every library once more.
      # The libraries at -O1, as AddressSanitizer is usually run: the engines' signal processing
      # runs the tests' audio several times faster, for a quarter more of their compile time; the test
      # programs, which compute little, stay unoptimised (at -O1 they compile twice as slowly).
      configure build/asan -DCMAKE_BUILD_TYPE=Debug "-DZL_SANITIZE=address;undefined" -DZL_BUILD_BENCH=ON \
        -DZL_BUILD_FUZZ=ON -DZL_LIBRARY_COMPILE_OPTIONS=-O1 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      cmake --build build/asan -j "$jobs"
      built
      if [ -n "$early_builds" ]; then
        export -f configure release_build armhf_build host_build
        export jobs
        # A session of its own would get as much of the processor as the tests' session (the
        # kernel's autogroups), whatever its nice value: its group is lowered as well.
        setsid -w nice -n 19 bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true
          set -e; release_build; armhf_build; host_build' >"$early_builds" 2>&1 &
        early_pid=$!
      fi
      # Shuffled once, with the seed shown, so that a test relying on what an earlier one left shows;
      # ZL_SHUFFLE_SEED gives the same order again.
      shuffle_seed=${ZL_SHUFFLE_SEED:-1}
      [ "$shuffle_seed" != 0 ] || shuffle_seed=$((RANDOM % 99999 + 1))
      echo "=== asan: tests shuffled with GTEST_RANDOM_SEED=$shuffle_seed (ZL_SHUFFLE_SEED=$shuffle_seed repeats the order)"
      GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$shuffle_seed ctest --test-dir build/asan -j "$test_jobs" --output-on-failure
      ;;
    tsan)
      [ -z "$early_pid" ] || kill -STOP -- -"$early_pid" 2>/dev/null || true
      # clang here as well: it compiles the instrumented, optimised objects in half the time gcc
      # takes. gcc still compiles every library source with its warnings: the device build makes
      # all but the x86-64 vector kernels, which a native gcc build makes (the armhf stage's
      # release build, or build/gcc here without that stage).
      # A folder configured by gcc keeps it: the compiler is fixed at the first configure.
      grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' build/tsan/CMakeCache.txt || rm -rf build/tsan
      configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZL_SANITIZE=thread \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      cmake --build build/tsan -j "$jobs" --target zl_threaded_tests
      # With the armhf stage to come, its native release build makes them with gcc.
      case " $stages " in
        *" armhf "*) ;;
        *) host_build ;;
      esac
      built
      if [ -n "$fuzz_early" ]; then
        # In a session of its own, so that a failing stage, which ends the run, stops it: no
        # further target starts, a running one ends within its seconds.
        export -f fuzz_run fuzz_one fuzz_targets
        export jobs fuzz_seconds
        ZL_FUZZ_DIR=build/asan ZL_FUZZ_SEEDS_REPLAYED=1 setsid -w nice -n 19 bash -c fuzz_run >"$fuzz_early" 2>&1 &
        fuzz_pid=$!
      fi
      [ -z "$early_pid" ] || kill -CONT -- -"$early_pid" 2>/dev/null || true
      # Shuffled and repeated, so that order dependence and races between tests show.
      GTEST_SHUFFLE=1 GTEST_REPEAT=2 ctest --test-dir build/tsan -j "$tsan_test_jobs" -L threads --output-on-failure
      case " $stages " in
        *" armhf "*) ;;
        *) host_tests ;;
      esac
      ;;
    armhf)
      if [ -n "$early_pid" ]; then
        # Only the fuzzers, should they still run, are beside them now; what they built is kept.
        kill -CONT -- -"$early_pid" 2>/dev/null || true
        rc=0
        wait "$early_pid" || rc=$?
        early_pid=
        [ "$rc" = 0 ] || { tail -n 60 "$early_builds"; echo "the release, the device or the gcc test build failed"; exit 1; }
      fi
      release_build
      armhf_build
      host_build
      built
      # The gcc build's host tests beside the target tests, in a session of their own as well.
      export -f host_tests
      export test_jobs
      setsid -w bash -c host_tests >build/host-tests.log 2>&1 &
      host_pid=$!
      # The README's commands and the packages need the builds, not the target tests: they run
      # beside them, in a session of their own, which a failing test run ends. Their road keeps a
      # microphone's pace and waits for its services most of its time.
      export -f readme_and_packages
      export jobs
      setsid -w bash -c readme_and_packages >build/readme-packages.log 2>&1 &
      readme_pid=$!
      ctest --test-dir build/armhf -j "$target_test_jobs" -L target --output-on-failure
      rc=0
      wait "$readme_pid" || rc=$?
      readme_pid=
      cat build/readme-packages.log
      [ "$rc" = 0 ] || { echo "the README's commands or the packages failed"; exit 1; }
      rc=0
      wait "$host_pid" || rc=$?
      host_pid=
      tail -n 5 build/host-tests.log
      [ "$rc" = 0 ] || { cat build/host-tests.log; echo "the gcc build's host tests failed"; exit 1; }
      ;;
    fuzz)
      if [ -n "$fuzz_pid" ]; then
        # Started beside the tsan stage's tests.
        rc=0
        wait "$fuzz_pid" || rc=$?
        fuzz_pid=
        cat "$fuzz_early"
        [ "$rc" = 0 ] || exit 1
        echo "=== fuzz ran beside the tsan stage's tests; waited here $((SECONDS - stage_start)) s"
        continue
      fi
      # The asan stage made the fuzzers and replayed the seed corpora (fuzz_*_replay); fuzzing
      # starts from them. Without it the fuzzers get a build of their own.
      case " $stages " in
        *" asan "*) export ZL_FUZZ_DIR=build/asan ZL_FUZZ_SEEDS_REPLAYED=1 ;;
        *) fuzz_build "$jobs" ;;
      esac
      built
      export -f fuzz_one
      fuzz_run
      ;;
    *) echo "unknown stage $stage"; exit 2 ;;
  esac
  echo "=== $stage took $((SECONDS - stage_start)) s"
done
# Nothing the tests, the fuzz targets or the sample wrote may land in the source tree.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  stray=$(git status --porcelain --ignored --untracked-files=all | grep -v -e ' build/' -e ' compile_commands.json$' | grep '^[?!]' || true)
  if [ -n "$stray" ]; then
    echo "the test run wrote into the source tree:"; echo "$stray"; exit 1
  fi
fi
echo "all stages passed: $stages"
