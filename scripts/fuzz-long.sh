#!/usr/bin/env bash
# Release check: every libFuzzer target for ZL_FUZZ_SECONDS (300) seconds, ZL_FUZZ_JOBS (1) at a time.
# A failing target leaves its reproducer in build/fuzz/<target>-crash-… (add it to the target's corpus).
# Environment: ZL_FUZZ_SECONDS, ZL_FUZZ_JOBS, ZL_FUZZ_SEED (0, the default here: a new seed each run).
#   scripts/fuzz-long.sh --help    this text
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^set -euo pipefail$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
. scripts/fuzz-lib.sh
seconds=${ZL_FUZZ_SECONDS:-300}
jobs=${ZL_FUZZ_JOBS:-1}
# A new mutation sequence each time: the long runs look where CI's fixed one does not.
export ZL_FUZZ_SEED=${ZL_FUZZ_SEED:-0}
fuzz_build "$(nproc)"
failed=0
export -f fuzz_one
targets=$(fuzz_targets)
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$@"' _ {} "$seconds" || failed=1
[ $failed -eq 0 ] && echo "all fuzz targets passed ${seconds}s each" || { echo "some fuzz targets failed"; exit 1; }
