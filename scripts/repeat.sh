#!/usr/bin/env bash
# Release check for tests that pass by luck: every test program that uses threads or sockets
# (labelled threads, online or interop) runs RUNS times in the ASan build of the test command,
# under load, and none may fail. Each program's runs are spread over ZL_REPEAT_CHAINS ctest
# processes at once, each repeating the whole set RUNS / chains times in a row (--repeat
# until-fail): the chains load one another as a busy device would, and a long program such as
# the road's soak does not run RUNS times end to end.
#   scripts/repeat.sh [RUNS]     (default 50; ZL_REPEAT_CHAINS 5; ZL_JOBS: the cores to use)
# Needs build/asan as `ZL_STAGES=asan scripts/test.sh` makes it; brings it up to date first.
# Each chain's ctest output is in build/repeat/chain-N.log.
#   scripts/repeat.sh --help     this text
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^set -euo pipefail$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
runs=${1:-50}
chains=${ZL_REPEAT_CHAINS:-5}
jobs=${ZL_JOBS:-$(nproc)}
if [ $((runs % chains)) -ne 0 ]; then
  echo "RUNS ($runs) must be a multiple of ZL_REPEAT_CHAINS ($chains)" >&2; exit 2
fi
if [ ! -f build/asan/build.ninja ]; then
  echo "no build/asan: make it with ZL_STAGES=asan scripts/test.sh" >&2; exit 2
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cmake --build build/asan -j "$jobs"
# As in the test command, two tests per core: they wait on sockets and timers more than they compute.
per_chain=$((jobs * 2 / chains)); [ "$per_chain" -ge 2 ] || per_chain=2
labels='threads|online|interop'
count=$(ctest --test-dir build/asan -N -L "$labels" | sed -n 's/^Total Tests: //p')
rm -rf build/repeat && mkdir -p build/repeat
echo "=== $count test programs, $runs runs each: $chains chains of $((runs / chains)) at once, $per_chain jobs each"
start=$SECONDS
pids=()
for chain in $(seq 1 "$chains"); do
  ctest --test-dir build/asan -L "$labels" -j "$per_chain" --repeat "until-fail:$((runs / chains))" \
    --output-on-failure >"build/repeat/chain-$chain.log" 2>&1 &
  pids+=($!)
done
failed=0
for chain in $(seq 1 "$chains"); do
  if wait "${pids[chain - 1]}"; then
    echo "chain $chain: $(grep -E 'tests passed' "build/repeat/chain-$chain.log")"
  else
    failed=1
    echo "chain $chain failed:"
    grep -E -e '\*\*\*' -e '^\[  FAILED  \] [A-Za-z]' "build/repeat/chain-$chain.log" | sort -u | head -n 20
  fi
done
echo "=== repeat took $((SECONDS - start)) s"
[ "$failed" -eq 0 ] || { echo "some runs failed: see build/repeat/"; exit 1; }
echo "all $runs runs of each of the $count test programs passed"
