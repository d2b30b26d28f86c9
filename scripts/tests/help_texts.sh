#!/usr/bin/env bash
# Every script a user runs answers --help with what it does, its options and the environment it
# reads, and exits 0 without starting any work.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
for script in "$src"/scripts/{test,run,install-deps,fuzz-long,repeat,soak-assistant,readme-run}.sh; do
  name=${script#"$src"/}
  if ! text=$("$script" --help 2>&1); then echo "FAIL: $name --help exits non-zero"; fail=1; continue; fi
  [ "$(wc -l <<<"$text")" -ge 3 ] || { echo "FAIL: $name --help says too little: $text"; fail=1; }
  grep -q -- "--help" <<<"$text" || { echo "FAIL: $name --help does not name --help"; fail=1; }
  # Every setting the script reads from the environment is named in its help.
  for var in $(grep -o '\${ZL_[A-Z_]*' "$script" | tr -d '${' | sort -u); do
    grep -q "$var" <<<"$text" || { echo "FAIL: $name --help does not name $var"; fail=1; }
  done
done
# The test command names its stages and refuses an unknown one before any work (it would
# otherwise install and build first), naming the valid ones.
stages=$(sed -n 's/^stages=\${ZL_STAGES:-"\(.*\)"}$/\1/p' "$src/scripts/test.sh")
[ -n "$stages" ] || { echo "FAIL: scripts/test.sh has no default stages"; fail=1; }
help=$("$src/scripts/test.sh" --help)
for stage in $stages; do
  grep -q "$stage" <<<"$help" || { echo "FAIL: scripts/test.sh --help does not name the stage $stage"; fail=1; }
done
rc=0
err=$(ZL_STAGES="asan no-such-stage" PATH=/nonexistent /bin/bash "$src/scripts/test.sh" 2>&1 >/dev/null) || rc=$?
[ $rc -eq 2 ] || { echo "FAIL: an unknown stage exits $rc, not 2"; fail=1; }
grep -q "no-such-stage" <<<"$err" && grep -q "$stages" <<<"$err" ||
  { echo "FAIL: an unknown stage is not refused with the valid names: $err"; fail=1; }
[ $fail -eq 0 ] && echo "every script answers --help"
exit $fail
