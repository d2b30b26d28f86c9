#!/usr/bin/env bash
# Runs, exactly as written, the commands README.md shows in the sh block under each heading given,
# from the top of the clone, so that what a newcomer copies is what CI ran. "HEADING#N" names the
# N-th sh block under the heading (the first when no number is given); --print prints the blocks
# instead of running them.
#   scripts/readme-run.sh "Building for the board" "Installing the SDK"
#   scripts/readme-run.sh --print "The two commands#2"
#   scripts/readme-run.sh --help
set -euo pipefail
case ${1:-} in -h|--help) sed -n '2,/^set -euo pipefail$/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;; esac
cd "$(dirname "$0")/.."
print=
if [ "${1:-}" = --print ]; then print=1; shift; fi
[ $# -gt 0 ] || { echo "usage: $0 [--print] HEADING[#N]..." >&2; exit 2; }
for arg in "$@"; do
  heading=${arg%%#*} nth=1
  [ "$heading" = "$arg" ] || nth=${arg##*#}
  block=$(awk -v h="## $heading" -v nth="$nth" '
    $0 == h { under = 1; next }
    under && /^## / { exit }
    under && !inside && $0 == "```sh" { inside = 1; seen++; next }
    inside && $0 == "```" { if (seen == nth) exit; inside = 0; next }
    inside && seen == nth { print }' README.md)
  [ -n "$block" ] || { echo "README.md shows no sh block $nth under '## $heading'" >&2; exit 1; }
  if [ -n "$print" ]; then printf '%s\n' "$block"; continue; fi
  echo "== README.md, $arg:"
  printf '%s\n' "$block"
  bash -euo pipefail -c "$block"
done
