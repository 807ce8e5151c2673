#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Start-up time of the desktop program up to its main window on the screen, beside a bare Qt
# dialog started the same way, both on the offscreen platform. Each is run RUNS times (default
# 20) after one warm-up run; the medians and their ratio are printed. Goal: ratio <= 1.5.
#
#   bench/bench_gui_start.sh [RUNS] [BUILD_FOLDER]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-20}"
build="${2:-$root/build-bench-gui}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLYPHON_GUI=ON \
        -DGLYPHON_BENCH=ON -DGLYPHON_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_glyphon_start bench_bare_qt_dialog >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" "$scratch/home/ZEFTTFONT"  # the working folder exists: no question
chmod 700 "$scratch/runtime"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home"

# Median wall time in milliseconds of RUNS starts of a program.
median_ms() {
    local program="$1" times=() i start end
    "$program"  # warm-up: libraries and fonts into the page cache
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$program"
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END {
        m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'
}

glyphon_ms=$(median_ms "$build/bin/bench_glyphon_start")
bare_ms=$(median_ms "$build/bin/bench_bare_qt_dialog")
ratio=$(awk -v a="$glyphon_ms" -v b="$bare_ms" 'BEGIN { printf "%.2f", a / b }')
echo "glyphon main window shown: ${glyphon_ms} ms (median of $runs)"
echo "bare Qt dialog shown:      ${bare_ms} ms (median of $runs)"
echo "ratio: ${ratio} (goal <= 1.5)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'
