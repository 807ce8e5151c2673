#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A download of 24 blocks of 64 KB over COM1 to the printer simulator's pseudo-terminal, with
# the settings "115200,N,8,1,0", measured against the floor that the protocol's own waits set,
# with the client's CPU time.
#
#   bench/bench_serial.sh [bin-folder] [repetitions]
#
# bin-folder holds glyphon-printer-sim and bench_download (and glyphon-cli, timed as well when
# it is there); default ../build/bin beside this script.
#
# A pseudo-terminal moves bytes as fast as both ends take them (the baud rate is stored, not
# enforced), so the wall time is the protocol's own pacing plus the cost of the program. The
# floor of each run is the time bench_download's event loop spent waiting for the session's
# timers and the printer: the open's 300 ms settle, the serial write's 10 ms pause after each
# 2048-byte piece (32 per block), the 5 ms gaps between blocks, the waits for 52 and for each
# block's 53 (which the printer's replies and the status watcher's 500 ms cadence end), the
# printer's time-out waited after the last block when its 56 is not there yet, and the final
# status query. The fixed part is
# printed too: 300 ms + 24 x 32 pieces x 10 ms + 5 more pieces (status request, announcement,
# data head, tail, final query) x 10 ms + 24 gaps of
# 5 ms + the 1000 ms time-out = 9.150 s.
#
# Goals: CPU time under 2 % of the wall time (no busy waiting); wall time close to the floor.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
reps=${2:-3}
sim=$bin/glyphon-printer-sim
bench=$bin/bench_download
cli=$bin/glyphon-cli
for p in "$sim" "$bench"; do
    [ -x "$p" ] || { echo "no $p (build it, or pass the bin folder)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/glyphon-bench-XXXXXX")
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

blocks=24
block_bytes=65536
file_bytes=$((blocks * block_bytes))
serial="115200,N,8,1,0"
# Random bytes of an exact size, not a font layout: glyphon-cli sends them with --raw.
head -c "$file_bytes" /dev/urandom >"$work/fonts.zef"
mkdir "$work/store"
cat >"$work/Glyphon.ini" <<EOT
[Code]
1=123
2=124
3=125
[Printer]
1=BENCH
[BENCH]
Unit=64
Head=65536
Timeout=1000
Com=$serial
WCB_0=24
EOT

"$sim" --serial --unit 64 --store "$work/store" >"$work/sim.log" 2>&1 &
sim_pid=$!
line=""
for _ in $(seq 1 100); do
    line=$(sed -n '1s/.*listening on \(\/.*\)$/\1/p' "$work/sim.log")
    [ -n "$line" ] && break
    sleep 0.05
done
[ -n "$line" ] || { echo "the simulator did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
export GLYPHON_DEVICE_COM1="$line"

fixed_ms=$((300 + blocks * 32 * 10 + 5 * 10 + blocks * 5 + 1000))
echo "file: $blocks blocks of 64 KB = $file_bytes bytes, COM1 ($serial) on $line"
echo "fixed part of the floor: $(awk "BEGIN{printf \"%.3f\", $fixed_ms/1000}") s"
echo

overheads=""
n=0
stored=0
while [ "$n" -lt "$reps" ]; do
    n=$((n + 1))
    "$bench" "$work/Glyphon.ini" BENCH COM1 "$work/fonts.zef" >"$work/run.txt" || {
        echo "run $n failed:" >&2
        cat "$work/run.txt" >&2
        tail -20 "$work/sim.log" >&2
        exit 1
    }
    get() { sed -n "s/^$1 //p" "$work/run.txt"; }
    wall=$(get wall_s)
    floor=$(get floor_s)
    cpu=$(get cpu_s)
    stored=$((stored + 1))
    if cmp -s "$work/fonts.zef" "$work/store/download-$stored.zef"; then same=yes; else same=NO; fi
    over=$(awk "BEGIN{printf \"%.3f\", $wall - $floor}")
    overheads="$overheads $over"
    awk -v n="$n" -v wall="$wall" -v floor="$floor" -v over="$over" -v cpu="$cpu" \
        -v same="$same" 'BEGIN {
        printf "run %d: wall %.3f s, floor %.3f s, above the floor %.3f s\n", n, wall, floor, over
        printf "       session cpu %.3f s = %.2f %% of wall (goal < 2 %%) %s\n",
               cpu, 100 * cpu / wall, (cpu / wall < 0.02 ? "ok" : "MISSED")
        printf "       stored file identical: %s\n", same
    }'
    echo "       loop waits: $(get loop_waits)and $(get loop_short_waits) under 1 ms"
done
echo "median above the floor: $(echo $overheads | tr ' ' '\n' | sort -n |
    awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}') s"

if [ -x "$cli" ]; then
    echo
    echo "glyphon-cli download --device COM1 (its progress poll adds a little after the end):"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
        "$cli" download --raw --ini "$work/Glyphon.ini" --printer BENCH --device COM1 \
        "$work/fonts.zef" >/dev/null 2>"$work/cli.err" || {
        echo "glyphon-cli download failed:" >&2
        cat "$work/cli.err" >&2
        exit 1
    }
    read -r wall user sys rss <"$work/time.txt"
    awk -v wall="$wall" -v user="$user" -v sys="$sys" -v rss="$rss" 'BEGIN {
        cpu = user + sys
        printf "  wall %.2f s, cpu %.2f s = %.2f %% of wall (goal < 2 %%), peak memory %d KB\n",
               wall, cpu, 100 * cpu / wall, rss
    }'
fi
