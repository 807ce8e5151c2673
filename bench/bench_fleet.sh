#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# One download file (24 blocks of 64 KB) to 1 and to 32 simulated printers with glyphon-cli,
# all on 127.0.0.1: how much longer the fleet takes than one printer, the client's CPU time and
# its peak memory. Then the same to a site of 1000 printers at once (one simulator with
# --printers 1000, glyphon-cli --parallel 1000).
#
#   bench/bench_fleet.sh [bin-folder] [printers] [site-printers]
#
# bin-folder holds glyphon-cli, glyphon-printer-sim and bench_loopback_floor (default
# ../build/bin beside this script); printers defaults to 32, all at once (--parallel);
# site-printers to 1000 (0 leaves the site run out).
#
# Goals: wall(32) <= 1.2 x wall(1); client CPU under 2 % of the wall time; the fleet's peak
# memory at most one file's size per printer above the single download's. For the site:
# wall(1000) <= 1.3 x wall(1); the client's user CPU under 3 % of the wall time; its system CPU
# beside the kernel's floor for moving the same bytes over loopback as often; peak memory under
# 64 MB; threads and descriptors at their peak. Every stored file must equal the one sent.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
printers=${2:-32}
site=${3:-1000}
sim=$bin/glyphon-printer-sim
cli=$bin/glyphon-cli
for p in "$sim" "$cli" /usr/bin/time; do
    [ -x "$p" ] || { echo "no $p (build it, or pass the bin folder)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/glyphon-bench-fleet-XXXXXX")
# The downloads of a benchmark are not the operator's: their history stays in the scratch folder.
export XDG_STATE_HOME="$work/state"
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

blocks=24
file_bytes=$((blocks * 65536))
# Random bytes of an exact size, not a font layout: glyphon-cli sends them with --raw.
head -c "$file_bytes" /dev/urandom >"$work/fonts.zef"
cat >"$work/Glyphon.ini" <<EOF2
[Printer]
1=BENCH
[BENCH]
Unit=64
Head=65536
Timeout=30000
WCB_0=24
EOF2

# Starts a simulator for $2 printers storing into $1; its endpoints go to $1.endpoints.
start_sim() {
    mkdir -p "$1"
    "$sim" --port 0 --printers "$2" --unit 64 --store "$1" >"$1.log" 2>&1 &
    pids="$pids $!"
    for _ in $(seq 1 200); do
        up=$(grep -c 'listening on' "$1.log" 2>/dev/null || true)
        [ "${up:-0}" -ge "$2" ] && break
        sleep 0.05
    done
    sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/127.0.0.1,\1/p' "$1.log" >"$1.endpoints"
    [ "$(wc -l <"$1.endpoints")" -eq "$2" ] || { echo "simulator did not start" >&2; exit 1; }
}

# Runs glyphon-cli download with the endpoints of $1 and more arguments; prints
# "wall user sys maxrss_kb".
run_cli() {
    endpoints=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
        "$cli" download --raw --ini "$work/Glyphon.ini" --printer BENCH --device LAN "$@" \
        --endpoints "$endpoints" "$work/fonts.zef" >"$work/cli.out" 2>"$work/cli.err" || {
        echo "glyphon-cli download failed:" >&2
        cat "$work/cli.out" "$work/cli.err" >&2
        exit 1
    }
    cat "$work/time.txt"
    [ -z "${BENCH_VERBOSE:-}" ] || cat "$work/cli.out" "$work/time.txt" >&2
}

# Every printer of $1 stored exactly the file sent.
check_stored() {
    count=0
    for stored in "$1"/*/download-*.zef; do
        cmp -s "$work/fonts.zef" "$stored" || { echo "stored file differs: $stored" >&2; exit 1; }
        count=$((count + 1))
    done
    echo "$count"
}

start_sim "$work/one" 1
start_sim "$work/fleet" "$printers"

echo "file: $blocks blocks of 64 KB = $file_bytes bytes; $printers printers at once"
# The single download takes the plain one-printer path an operator uses.
/usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
    "$cli" download --raw --ini "$work/Glyphon.ini" --printer BENCH --device LAN \
    --endpoint "$(cat "$work/one.endpoints")" "$work/fonts.zef" >"$work/cli.out" 2>&1 || {
    echo "single download failed:" >&2; cat "$work/cli.out" >&2; exit 1; }
read -r wall1 user1 sys1 rss1 <"$work/time.txt"
cmp -s "$work/fonts.zef" "$work/one/download-1.zef" || { echo "stored file differs" >&2; exit 1; }
set -- $(run_cli "$work/fleet.endpoints" --parallel "$printers")
wall32=$1 user32=$2 sys32=$3 rss32=$4
stored=$(check_stored "$work/fleet")
[ "$stored" -eq "$printers" ] || { echo "only $stored of $printers files stored" >&2; exit 1; }

awk -v w1="$wall1" -v u1="$user1" -v s1="$sys1" -v r1="$rss1" \
    -v w="$wall32" -v u="$user32" -v s="$sys32" -v r="$rss32" \
    -v n="$printers" -v fb="$file_bytes" 'BEGIN {
    printf "1 printer:   wall %.2f s, cpu %.2f s (%.2f %% of wall), peak memory %d KB\n",
           w1, u1 + s1, 100 * (u1 + s1) / w1, r1
    printf "%d printers: wall %.2f s, cpu %.2f s (%.2f %% of wall), peak memory %d KB\n",
           n, w, u + s, 100 * (u + s) / w, r
    ratio = w / w1
    printf "wall(%d) / wall(1) = %.3f (goal <= 1.2) %s\n", n, ratio, ratio <= 1.2 ? "ok" : "MISSED"
    cpu = 100 * (u + s) / w
    printf "client cpu of the fleet %.2f %% of wall (goal < 2 %%) %s\n", cpu,
           cpu < 2 ? "ok" : "MISSED"
    extra = r - r1
    allowed = n * fb / 1024
    printf "memory above the single download %d KB = %.2f files per printer (goal <= 1: %d KB) %s\n",
           extra, extra * 1024 / fb / n, allowed, extra <= allowed ? "ok" : "MISSED"
    printf "every stored file identical to the one sent: yes (%d + 1)\n", n
}'

[ "$site" -gt 0 ] || exit 0

# The site: every printer of one simulator at once. The client's threads and descriptors are
# sampled from /proc while it runs.
start_sim "$work/site" "$site"
# The simulator's own CPU time over the run (user + system, in clock ticks): on two processors it
# shares the machine with the client, so its work (taking in and storing every file) is part of
# the wall time.
site_sim=${pids##* }
ticks=$(getconf CLK_TCK)
sim_cpu_before=$(awk '{print $14 + $15}' "/proc/$site_sim/stat")
/usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
    "$cli" download --raw --ini "$work/Glyphon.ini" --printer BENCH --device LAN --parallel "$site" \
    --endpoints "$work/site.endpoints" "$work/fonts.zef" >"$work/cli.out" 2>"$work/cli.err" &
timer=$!
peak_threads=0
peak_fds=0
client=""
# The sampling runs beside the client on the same processors: it finds the client once and then
# reads /proc with the shell's own means (no program started per sample), so that it takes
# next to nothing from the run it measures.
while kill -0 "$timer" 2>/dev/null; do
    [ -n "$client" ] || client=$(pgrep -P "$timer" -x glyphon-cli || true)
    if [ -n "$client" ] && [ -d "/proc/$client" ]; then
        while read -r key value _; do
            if [ "$key" = "Threads:" ]; then
                [ "$value" -gt "$peak_threads" ] && peak_threads=$value
                break
            fi
        done <"/proc/$client/status" 2>/dev/null || true
        set -- "/proc/$client/fd"/*
        [ "$#" -gt "$peak_fds" ] && peak_fds=$#
    fi
    sleep 0.25
done
wait "$timer" || { echo "site download failed:" >&2; tail -n 5 "$work/cli.out" "$work/cli.err" >&2; exit 1; }
read -r walls users syss rsss <"$work/time.txt"
sim_cpu=$(awk -v before="$sim_cpu_before" -v hz="$ticks" '{print ($14 + $15 - before) / hz}' \
    "/proc/$site_sim/stat")
completed=$(grep -c ' COMPLETED ' "$work/cli.out" || true)
stored=$(check_stored "$work/site")
floor=$("$bin/bench_loopback_floor" "$work/fonts.zef" "$site" | sed -n 's/^sender: sys \([0-9.]*\) s.*/\1/p')

awk -v w1="$wall1" -v w="$walls" -v u="$users" -v s="$syss" -v r="$rsss" -v n="$site" \
    -v done="$completed" -v stored="$stored" -v fl="$floor" -v th="$peak_threads" \
    -v fd="$peak_fds" -v sim="$sim_cpu" 'BEGIN {
    printf "%d printers: wall %.2f s, user %.2f s, sys %.2f s, peak memory %d KB\n", n, w, u, s, r
    printf "  printers COMPLETED: %d of %d; stored files identical to the one sent: %d\n", done, n, stored
    ratio = w / w1
    printf "  wall(%d) / wall(1) = %.2f (goal <= 1.3) %s\n", n, ratio, ratio <= 1.3 ? "ok" : "MISSED"
    cpu = 100 * u / w
    printf "  client user cpu %.2f %% of wall (goal < 3 %%) %s\n", cpu, cpu < 3 ? "ok" : "MISSED"
    printf "  client system cpu %.2f s beside the loopback floor %.2f s (%.1f x)\n", s, fl,
           (fl > 0 ? s / fl : 0)
    printf "  peak memory %.1f MB (goal < 64 MB) %s\n", r / 1024, r < 65536 ? "ok" : "MISSED"
    printf "  peak threads %d, peak descriptors %d\n", th, fd
    printf "  the simulator meanwhile: cpu %.2f s (it takes in and stores %d files)\n", sim, n
}'
[ "$completed" -eq "$site" ] && [ "$stored" -eq "$site" ] || { echo "not every printer completed" >&2; exit 1; }
