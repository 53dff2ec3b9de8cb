#!/usr/bin/env bash
# Fails when a tracked C or C++ source includes a path that climbs out of its folder ("../"):
# each part reaches the parts below it only through the include root the build gives it, so a
# climbing include would walk past that wall. CI runs it beside the formatting check.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
bad=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*\.\./' "${files[@]}" || true)
if [ -n "$bad" ]; then
  echo "Includes that climb out of their folder (include by the part's name instead):"
  printf '  %s\n' "$bad"
  exit 1
fi
echo "No climbing includes in ${#files[@]} sources."
