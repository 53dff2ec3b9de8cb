#!/usr/bin/env bash
# Tries the installed packages as a user would (CI runs it after installing them): the programs'
# versions, the manual page, the bash, zsh and fish completions, a write to a simulated chip on a
# pseudo-terminal, and a firmware project that finds the library with find_package(Kelvo).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
chip_pid=
cleanup() {
  [ -z "$chip_pid" ] || kill "$chip_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The installed programs, not the build tree's.
export PATH=/usr/bin:/bin
[ "$(command -v kelvo-flash)" = /usr/bin/kelvo-flash ]
kelvo-flash --version
kelvo-chipsim --version
QT_QPA_PLATFORM=offscreen KelvoProgrammer --version
QT_QPA_PLATFORM=offscreen KX3310Programmer --version
man -w kelvo-flash
man -w kelvo-chipsim
MANWIDTH=80 man kelvo-flash 2>/dev/null | grep -- '--page-size' >/dev/null # not -q: man must not get SIGPIPE
bash -c 'source /usr/share/bash-completion/completions/kelvo-flash &&
         COMP_WORDS=(kelvo-flash o) COMP_CWORD=1 && _kelvo_flash && [ "${COMPREPLY[*]}" = "options otp" ]'
# zsh and fish find the installed completions where their vendors' files go.
zsh -f -c 'autoload -Uz compinit && compinit -u -D && [ "${_comps[kelvo-flash]}" = _kelvo-flash ]'
[ "$(fish -c 'complete -C "kelvo-flash records --sy"' | cut -f1)" = --sync ]

# A write to the demo chip: kelvo-chipsim on a pseudo-terminal, no reset lines.
head -c 3000 /dev/urandom > "$work/app.bin"
kelvo-chipsim --flash "$work/flash.bin" --no-pacing > "$work/chip.out" &
chip_pid=$!
for _ in $(seq 50); do [ -s "$work/chip.out" ] && break; sleep 0.1; done
port=$(head -n1 "$work/chip.out")
kelvo-flash write --before no-reset --port "$port" "$work/app.bin@0x08000000"
kelvo-flash read 0x08000000 3000 -o "$work/back.bin" --before no-reset --port "$port"
cmp "$work/app.bin" "$work/back.bin"

# Firmware that finds the library as any firmware project would.
cmake -S "$src/packaging/firmware-check" -B "$work/firmware" -G Ninja \
  --toolchain "$src/packaging/firmware-check/toolchain.cmake" >/dev/null
cmake --build "$work/firmware" >/dev/null
echo "installed packages: OK"
