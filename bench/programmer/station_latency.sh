#!/usr/bin/env bash
# The station's time from a board answering its probe to the board's record, over pseudo-terminals
# served by kelvo-chipsim: BOARDS boards put into one socket one after another, each taken out once
# the station says it is done. Prints the station's seconds_from_answer of every board.
#
#   bench/programmer/station_latency.sh BUILD_DIR BOARDS IMAGE_BYTES [kelvo-flash options...]
#   bench/programmer/station_latency.sh build/default 5 6000 --record
#   bench/programmer/station_latency.sh build/default 5 6000 --stamp 0x0803FFFC --product P \
#       --serial-start 1 --new-serial
set -euo pipefail
build=$1 boards=$2 bytes=$3
shift 3
work=$(mktemp -d)
station_pid=
chip_pid=
cleanup() {
    [[ -n $chip_pid ]] && kill "$chip_pid" 2>/dev/null || true
    [[ -n $station_pid ]] && kill "$station_pid" 2>/dev/null || true
    [[ -s $work/errors ]] && cat "$work/errors" >&2
    [[ -n ${KEEP:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
head -c "$bytes" /dev/urandom >"$work/app.bin"
export XDG_DATA_HOME=$work/data
mkfifo "$work/events"
"$build/programmer/kelvo-flash" station "$work/app.bin@0x08000000" --port "$work/socket" \
    --before no-reset --db "sqlite:$work/line.db" --json "$@" >"$work/events" 2>"$work/errors" &
station_pid=$!
exec 3<"$work/events"
for ((i = 1; i <= boards; ++i)); do
    "$build/programmer/kelvo-chipsim" --exit-with-parent --serial "KX-BENCH-$i" \
        --flash "$work/flash$i.bin" >"$work/pty$i" &
    chip_pid=$!
    until [[ -s $work/pty$i ]]; do sleep 0.01; done
    ln -sfn "$(head -1 "$work/pty$i")" "$work/socket"
    while read -r line <&3; do
        if [[ $line == *'"event":"socket"'*'"state":"ok"'* || $line == *'"event":"socket"'*'"state":"failed"'* ]]; then
            sed -E 's/.*"seconds_from_answer":([0-9.e-]+).*/\1/' <<<"$line"
            break
        fi
    done
    kill "$chip_pid"
    wait "$chip_pid" 2>/dev/null || true
    chip_pid=
    rm -f "$work/socket"
done
kill -INT "$station_pid"
wait "$station_pid" || true
station_pid=
