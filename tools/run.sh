#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up, builds and starts Glyphon with the bundled printer simulator as its printer.
#   tools/run.sh          the desktop program (needs a display; see below without one)
#   tools/run.sh --cli    a demonstration on the command line: build a download file from
#                         Debian's DejaVu fonts and download it to the simulator
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${GLYPHON_BUILD_DIR:-$root/build}"
"$root/tools/setup.sh"
"$root/tools/install_udev_rule.sh"  # USB printers without root, where udev runs
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target glyphon-cli glyphon-printer-sim $( [ -f "$root/app/main_gui.cpp" ] && echo glyphon )
bin="$build/bin"

# A sample download file in the working folder, from the DejaVu fonts.
work="${HOME:-/tmp}/ZEFTTFONT"
mkdir -p "$work"
fonts=/usr/share/fonts/truetype/dejavu
"$bin/glyphon-cli" build --unit 64 --output "$work/sample.zef" \
    --slot "1=$fonts/DejaVuSans.ttf" --slot "2=$fonts/DejaVuSansMono.ttf" \
    --slot "3=$fonts/DejaVuSerif.ttf" >/dev/null
echo "Sample download file: $work/sample.zef"

# The printer simulator on a free loopback port; it stores what it receives in a temporary
# folder, which goes with the simulator when this script ends, however it ends.
sim=""
store="$(mktemp -d "${TMPDIR:-/tmp}/glyphon-run-XXXXXX")"
cleanup() {
    if [ -n "$sim" ]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    rm -rf "$store"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
simlog="$store/sim.log"
"$bin/glyphon-printer-sim" --port 0 --unit 64 --store "$store" >"$simlog" 2>&1 &
sim=$!
for _ in $(seq 50); do
    grep -q "listening on" "$simlog" 2>/dev/null && break
    sleep 0.1
done
port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$simlog" | head -1)"
[ -n "$port" ] || { echo "The printer simulator did not start:"; cat "$simlog"; exit 1; }
export GLYPHON_ENDPOINT="127.0.0.1,$port"
echo "Printer simulator: $GLYPHON_ENDPOINT (received files go to $store for this run)"

if [ "${1:-}" = "--cli" ] || [ ! -x "$bin/glyphon" ]; then
    status=0
    "$bin/glyphon-cli" download --printer LX-200 --device LAN "$work/sample.zef" || status=$?
    exit $status
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: run it under a virtual X server with  xvfb-run -a tools/run.sh"
    echo "or try the command line with  tools/run.sh --cli"
    exit 1
fi
echo "In Glyphon: File > Open... $work/sample.zef, choose the device LAN, then Download..."
"$bin/glyphon"
