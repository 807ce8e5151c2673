#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Times `glyphon-cli build --unit 64` on 25 fonts of 1 MiB against `cat` of the same files into
# one file, in the same run, and prints the ratios of the medians. The builder flushes its file
# to disk before it renames it into place; "cat + sync" gives the same durability, and is the
# comparison that counts (goal: at most 1.0); the ratio to plain `cat` is shown too.
# Each font is a TrueType font (DejaVu Sans, so the build reads and checks it as it does any
# font) followed by random bytes up to 1 MiB; without fonts-dejavu-core the files are random
# bytes, built with --raw.
#
#   bench/bench_build.sh [path/to/glyphon-cli] [repetitions]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
cli=${1:-$here/../build/bin/glyphon-cli}
reps=${2:-9}
[ -x "$cli" ] || { echo "no glyphon-cli at $cli (pass its path)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/glyphon-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
raw=""
[ -r "$dejavu" ] || raw="--raw"
slots=""
fonts=""
for n in $(seq 1 25); do
    { [ -n "$raw" ] || cat "$dejavu"; head -c 1048576 /dev/urandom; } | head -c 1048576 >"$work/font$n.ttf"
    slots="$slots --slot $n=$work/font$n.ttf"
    fonts="$fonts $work/font$n.ttf"
done

now_ns() { date +%s%N; }

# Runs "$@" once with the output files removed and everything flushed first (a flush on ext4
# also writes out other files' dirty data, which would bill one run for the last one's writes);
# prints the elapsed nanoseconds.
timed() {
    rm -f "$work/out.zef" "$work/cat.out"
    sync
    t0=$(now_ns)
    "$@"
    t1=$(now_ns)
    echo $((t1 - t0))
}

run_build() { "$cli" build $raw --unit 64 --output "$work/out.zef" $slots >/dev/null 2>&1; }
run_cat() { cat $fonts >"$work/cat.out"; }
run_cat_sync() { cat $fonts >"$work/cat.out" && sync "$work/cat.out"; }

if [ -n "$raw" ]; then
    echo "fonts-dejavu-core is missing: random files, built with --raw" >&2
fi

# One warm-up of each so that the fonts sit in the page cache for every timed run.
run_build
run_cat

build_times=""
cat_times=""
sync_times=""
for r in $(seq 1 "$reps"); do
    build_times="$build_times $(timed run_build)"
    cat_times="$cat_times $(timed run_cat)"
    sync_times="$sync_times $(timed run_cat_sync)"
done

expected=$(( (100 + 25 * 1048576 + 65535) / 65536 * 65536 ))
run_build
size=$(stat -c %s "$work/out.zef")
[ "$size" -eq "$expected" ] || { echo "built file is $size bytes, expected $expected" >&2; exit 1; }

# The median and, as the figure least disturbed by other work on the machine, the minimum.
median() { printf '%s\n' $1 | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
minimum() { printf '%s\n' $1 | sort -n | head -n 1; }
awk -v bm="$(median "$build_times")" -v cm="$(median "$cat_times")" \
    -v sm="$(median "$sync_times")" -v b0="$(minimum "$build_times")" \
    -v c0="$(minimum "$cat_times")" -v s0="$(minimum "$sync_times")" -v reps="$reps" 'BEGIN {
    printf "25 fonts x 1 MiB, unit 64 KB, %d repetitions      median   minimum\n", reps
    printf "glyphon-cli build                           %8.2f ms %8.2f ms\n", bm / 1e6, b0 / 1e6
    printf "cat                                         %8.2f ms %8.2f ms\n", cm / 1e6, c0 / 1e6
    printf "cat + sync                                  %8.2f ms %8.2f ms\n", sm / 1e6, s0 / 1e6
    printf "ratio build / (cat + sync) (goal <= 1.00)   %8.2f    %8.2f\n", bm / sm, b0 / s0
    printf "ratio build / cat                           %8.2f    %8.2f\n", bm / cm, b0 / c0
}'
