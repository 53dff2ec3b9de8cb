#!/usr/bin/env bash
# Builds and starts the programmer. Without a board it offers a simulated chip in its port list,
# whose flash is kept in $KELVO_SIMULATOR (default: ~/.kelvo/simulated-flash.bin).
# Pass --branding kx3310 to start the chip-named build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

exe=KelvoProgrammer
if [ "${1:-}" = "--branding" ]; then
  [ "${2:-}" = "kx3310" ] && exe=KX3310Programmer
  shift 2
fi

cmake --preset default >/dev/null
cmake --build --preset default --target "$exe"

if [ -z "${KELVO_SIMULATOR+set}" ]; then
  export KELVO_SIMULATOR="$HOME/.kelvo/simulated-flash.bin"
  mkdir -p "$(dirname "$KELVO_SIMULATOR")"
fi
exec "build/default/programmer/$exe" "$@"
