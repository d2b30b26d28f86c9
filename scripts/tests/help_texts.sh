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
[ $fail -eq 0 ] && echo "every script answers --help"
exit $fail
