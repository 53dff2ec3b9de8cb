#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh                 normal host build + tests, then the Cortex-M4 objects
#   scripts/test.sh asan tsan fuzz  the named variants instead (CI runs these too)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(default cortex-m4)

for v in "${variants[@]}"; do
  echo "=== ${v} ==="
  cmake --preset "$v" >/dev/null
  case "$v" in
    cortex-m4)
      # The build prints each object's arm-none-eabi-size and worst stack use.
      cmake --build --preset "$v" ;;
    *)
      cmake --build --preset "$v"
      ctest --preset "$v" ;;
  esac
done
