#!/usr/bin/env bash
# Every program given (the build's list of its tools and examples) answers --help with a usage
# text that names it (what it does, its arguments and options) on standard output and exits 0,
# and refuses an unknown option with exit 2; neither writes anything (a tool that took --help as
# its output path would leave a file or folder of that name).
#   program_help.sh PROGRAM...
set -euo pipefail
[ $# -gt 0 ] || { echo "FAIL: no programs given"; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zlumo-help.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail=0
for program in "$@"; do
  name=$(basename "$program")
  rm -rf "$scratch/cwd"
  mkdir "$scratch/cwd"
  rc=0
  (cd "$scratch/cwd" && timeout 60 "$program" --help) </dev/null >"$scratch/out" 2>"$scratch/err" || rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL: $name --help exits $rc"; fail=1
  elif ! grep -q "^usage: $name\b" "$scratch/out"; then
    echo "FAIL: $name --help prints no 'usage: $name' line on standard output"; fail=1
  elif [ "$(wc -l <"$scratch/out")" -lt 3 ] || ! grep -q -- "--help" "$scratch/out"; then
    echo "FAIL: $name --help says too little: $(head -c 300 "$scratch/out")"; fail=1
  fi
  [ -z "$(ls -A "$scratch/cwd")" ] || { echo "FAIL: $name --help wrote $(ls -A "$scratch/cwd")"; fail=1; }
  rc=0
  (cd "$scratch/cwd" && timeout 60 "$program" --no-such-option) </dev/null >/dev/null 2>"$scratch/err" || rc=$?
  [ $rc -eq 2 ] || { echo "FAIL: $name --no-such-option exits $rc, not 2"; fail=1; }
  [ -z "$(ls -A "$scratch/cwd")" ] || { echo "FAIL: $name --no-such-option wrote $(ls -A "$scratch/cwd")"; fail=1; }
done
[ $fail -eq 0 ] && echo "all $# programs answer --help and refuse an unknown option"
exit $fail
