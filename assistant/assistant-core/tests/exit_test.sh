#!/usr/bin/env bash
# Short device lives that end the process at once, against the development services: each run
# of zl_exit_life does one action (a text query, a voice block or a synthesis), waits 0 to 40 ms,
# cleans up and returns from main, with release() and without it. Every run must exit 0 with no
# sanitizer report.
#   exit_test.sh ZL_EXIT_LIFE ZLUMO_DEVSERVER ZLUMO_SAMPLE_RESOURCES [RUNS [JOBS]]
# RUNS lives with release() and as many without (default 200 each), JOBS at once (default 4).
set -euo pipefail
life=$1 devserver=$2 resources=$3 runs=${4:-200} jobs=${5:-4}
. "$(dirname "$0")/../../../examples/tests/script_support.sh" exit

"$resources" "$work/res" >/dev/null
start_services "$devserver"

one() {  # index: the action, the delay and the release follow from it
  local i=$1 actions=(query voice tts)
  local action=${actions[$((i % 3))]} delay=$(((i / 2) % 41)) release=$((i % 2))
  local dir="$work/runs/$i"
  mkdir -p "$dir"
  set +e
  # A life that hangs at its exit fails too.
  timeout -k 5 60 "$life" "$work/cfg" "$work/res" "$dir" "$action" "$delay" "$release" >"$dir/out" 2>"$dir/err"
  local rc=$?
  set -e
  if [ "$rc" != 0 ] || grep -q 'Sanitizer\|runtime error' "$dir/err"; then
    echo "FAIL: $action, $delay ms, release $release: exit $rc"
    tail -n 40 "$dir/err"
    return 0
  fi
  rm -rf "$dir"
}
export -f one
export life work

printf '%s\n' $(seq 0 $((2 * runs - 1))) | xargs -P "$jobs" -I{} bash -c 'one {}' >"$work/report"
failed=$(grep -c '^FAIL' "$work/report" || true)
if [ "$failed" != 0 ]; then
  cat "$work/report" >&2
  echo "$failed of $((2 * runs)) lives failed" >&2
  exit 1
fi
echo "$((2 * runs)) lives ended cleanly"
