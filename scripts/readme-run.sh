#!/usr/bin/env bash
# Runs, exactly as written, the commands README.md shows in the sh block under each heading given,
# from the top of the clone, so that what a newcomer copies is what CI ran.
#   scripts/readme-run.sh "Building for the board" "Installing the SDK"
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: $0 HEADING..." >&2; exit 2; }
for heading in "$@"; do
  block=$(awk -v h="## $heading" '
    $0 == h { under = 1; next }
    under && /^## / { exit }
    under && !inside && $0 == "```sh" { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }' README.md)
  [ -n "$block" ] || { echo "README.md shows no sh block under '## $heading'" >&2; exit 1; }
  echo "== README.md, $heading:"
  printf '%s\n' "$block"
  bash -euo pipefail -c "$block"
done
