#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A download of 24 blocks of 64 KB over loopback to the printer simulator, measured against the
# floor that the protocol's own waits set, with the client's CPU time and peak memory.
#
#   bench/bench_download.sh [bin-folder] [repetitions]
#
# bin-folder holds glyphon-printer-sim and bench_download (and glyphon-cli, timed as well when
# it is there); default ../build/bin beside this script.
#
# The floor of each run is the time bench_download's event loop spent waiting for the session's
# timers and the printer: the reconnect's 5 s pause, the 1 s after the status query, the 5 ms
# gaps between blocks, the network write's 10 ms pause after each send, and the parts that
# depend on the printer and the status watcher's 500 ms cadence (the waits for 52, 56 and the
# query reply, the wait for the watcher's last cycle). The fixed part is printed too: 5 s + 1 s
# + 24 gaps of 5 ms + 29 sends (status request, announcement, head, 25 blocks, query) of 10 ms =
# 6.410 s.
#
# Goals: wall time at most 0.3 s above the floor; CPU time under 2 % of the wall time; peak
# memory under 2 x the file size + 16 MB.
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
# Random bytes of an exact size, not a font layout: glyphon-cli sends them with --raw.
head -c "$file_bytes" /dev/urandom >"$work/fonts.zef"
mkdir "$work/store"
cat >"$work/Glyphon.ini" <<EOF
[Code]
1=123
2=124
3=125
[Printer]
1=BENCH
[BENCH]
Unit=64
Head=65536
Timeout=30000
WCB_0=24
EOF

"$sim" --port 0 --unit 64 --store "$work/store" >"$work/sim.log" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 1 100); do
    port=$(sed -n '1s/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.log")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "the simulator did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
endpoint="127.0.0.1,$port"

fixed_ms=$((5000 + 1000 + blocks * 5 + (blocks + 5) * 10))
mem_goal_kb=$(((2 * file_bytes + 16 * 1024 * 1024) / 1024))
echo "file: $blocks blocks of 64 KB = $file_bytes bytes, simulator on $endpoint"
echo "fixed part of the floor: $(awk "BEGIN{printf \"%.3f\", $fixed_ms/1000}") s"
echo

overheads=""
n=0
stored=0
while [ "$n" -lt "$reps" ]; do
    n=$((n + 1))
    "$bench" "$work/Glyphon.ini" BENCH "$endpoint" "$work/fonts.zef" >"$work/run.txt" || {
        echo "run $n failed:" >&2
        cat "$work/run.txt" >&2
        exit 1
    }
    get() { sed -n "s/^$1 //p" "$work/run.txt"; }
    wall=$(get wall_s)
    floor=$(get floor_s)
    cpu=$(get cpu_s)
    rss=$(get max_rss_kb)
    stored=$((stored + 1))
    if cmp -s "$work/fonts.zef" "$work/store/download-$stored.zef"; then same=yes; else same=NO; fi
    over=$(awk "BEGIN{printf \"%.3f\", $wall - $floor}")
    overheads="$overheads $over"
    awk -v n="$n" -v wall="$wall" -v floor="$floor" -v over="$over" -v cpu="$cpu" \
        -v rss="$rss" -v goal="$mem_goal_kb" -v same="$same" 'BEGIN {
        printf "run %d: wall %.3f s, floor %.3f s, above the floor %.3f s (goal <= 0.300) %s\n",
               n, wall, floor, over, (over <= 0.3 ? "ok" : "MISSED")
        printf "       session cpu %.3f s = %.2f %% of wall (goal < 2 %%) %s\n",
               cpu, 100 * cpu / wall, (cpu / wall < 0.02 ? "ok" : "MISSED")
        printf "       peak memory %d KB (goal < %d KB) %s; stored file identical: %s\n",
               rss, goal, (rss < goal ? "ok" : "MISSED"), same
    }'
    echo "       loop waits: $(get loop_waits)and $(get loop_short_waits) under 1 ms"
done
echo "median above the floor: $(echo $overheads | tr ' ' '\n' | sort -n |
    awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}') s"

if [ -x "$cli" ]; then
    echo
    echo "glyphon-cli download (its progress poll adds up to 200 ms after the end):"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
        "$cli" download --raw --ini "$work/Glyphon.ini" --printer BENCH --device LAN \
        --endpoint "$endpoint" "$work/fonts.zef" >/dev/null 2>"$work/cli.err" || {
        echo "glyphon-cli download failed:" >&2
        cat "$work/cli.err" >&2
        exit 1
    }
    read -r wall user sys rss <"$work/time.txt"
    awk -v wall="$wall" -v user="$user" -v sys="$sys" -v rss="$rss" -v goal="$mem_goal_kb" 'BEGIN {
        cpu = user + sys
        printf "  wall %.2f s, cpu %.2f s = %.2f %% of wall, peak memory %d KB (goal < %d KB)\n",
               wall, cpu, 100 * cpu / wall, rss, goal
    }'
fi
