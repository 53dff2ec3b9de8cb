#!/usr/bin/env bash
# Builds the Debian packages into build/packages/:
#   kelvo-programmer  the programs, manual pages, bash/zsh/fish completions, desktop entry, udev rule
#   kelvo-dev         the Cortex-M4 library, its headers and CMake package, for firmware
# from the default and cortex-m4 builds, which it reuses as they are (scripts/test.sh makes both)
# and builds only where something is missing or out of date.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

for preset in default cortex-m4; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done
rm -rf build/packages
cpack --config build/default/CPackConfig.cmake -G DEB -B build/packages
rm -rf build/packages/_CPack_Packages
ls build/packages/*.deb
