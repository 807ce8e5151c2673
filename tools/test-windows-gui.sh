#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The desktop program end to end under wine, on a virtual display: glyphon.exe starts with its
# working folder (C:\ZEFTTFONT) missing; glyphon_driver.exe, working the program's windows from
# outside, answers the folder question, opens a download file through File > Open..., chooses
# LAN and downloads to the Linux simulator on 127.0.0.1. The final message must be "COMPLETED"
# and the file the simulator stored the opened one.
# It runs in a network namespace of its own that holds only loopback (unshare -n, where the
# system grants one), so that nothing it starts can reach another machine, and with a
# wineserver of its own.
#   tools/test-windows-gui.sh   (after tools/build-windows.sh; tools/test-windows.sh calls it)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-windows"
linux_build="${GLYPHON_BUILD_DIR:-$root/build}"

if [ "${GLYPHON_GUI_TEST_STAGE:-}" = "" ]; then
    for program in glyphon.exe glyphon_driver.exe; do
        [ -x "$build/bin/$program" ] || { echo "Run tools/build-windows.sh first." >&2; exit 1; }
    done
    for program in glyphon-printer-sim glyphon-cli; do
        [ -x "$linux_build/bin/$program" ] ||
            { echo "Build the Linux $program first (tools/test-windows.sh does)." >&2; exit 1; }
    done
    command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (Debian: xvfb)." >&2; exit 1; }
    export WINEDEBUG=-all WINEARCH=win64
    export WINEPREFIX="${GLYPHON_WINEPREFIX:-$build/wine}"
    # The wineserver of a run outside the namespace would start processes there: it ends first.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    # A network namespace of its own where the system grants one (as root, else as a user
    # namespace's root); elsewhere the endpoint on loopback is what keeps it on the machine.
    if unshare --net true 2>/dev/null; then
        GLYPHON_GUI_TEST_STAGE=namespace exec unshare --net -- "$0"
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        GLYPHON_GUI_TEST_STAGE=namespace exec unshare --user --map-root-user --net -- "$0"
    fi
    echo "no network namespace to be had here: the program's endpoint is 127.0.0.1 alone" >&2
    GLYPHON_GUI_TEST_STAGE=display exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0"
fi
if [ "$GLYPHON_GUI_TEST_STAGE" = namespace ]; then
    ip link set lo up
    GLYPHON_GUI_TEST_STAGE=display exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
        "$0"
fi

# On the virtual display (in the namespace where there is one).
sim="$linux_build/bin/glyphon-printer-sim"
linux_cli="$linux_build/bin/glyphon-cli"
work="$(mktemp -d)"
sim_pid=""
program_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wineserver -p >/dev/null 2>&1

font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf
[ -f "$font" ] || font="$(find /usr/share/fonts/truetype/dejavu -name '*.ttf' | head -n 1)"
built="$work/fonts.zef"
"$linux_cli" build --unit 64 --output "$built" --slot "1=$font" >/dev/null

"$sim" --port 0 --unit 64 --store "$work/lan" --once >"$work/sim.log" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/.*listening on [^ ]*:\([0-9]*\).*/\1/p' "$work/sim.log" | head -n 1)"
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the simulator did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }

# The models of the Glyphon.ini beside the programs (LX-200 first, 64 KB blocks); the LAN
# endpoint the simulator's, on loopback.
export GLYPHON_ENDPOINT="127.0.0.1,$port"
export GLYPHON_INI="$(winepath -w "$build/bin/Glyphon.ini")"
rm -rf "$WINEPREFIX/drive_c/ZEFTTFONT"

echo "== glyphon.exe: folder question, File > Open, LAN, download to the simulator on 127.0.0.1"
wine "$build/bin/glyphon.exe" >"$work/glyphon.log" 2>&1 &
program_pid=$!
wine "$build/bin/glyphon_driver.exe" "$(winepath -w "$built")" | tr -d '\r'
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then
    echo "glyphon.exe did not end on Exit" >&2
    exit 1
fi
program_pid=""
[ -d "$WINEPREFIX/drive_c/ZEFTTFONT" ] || { echo "the working folder was not created" >&2; exit 1; }
for _ in $(seq 100); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
cmp "$work/lan/download-1.zef" "$built"
echo "== glyphon.exe: the printer stored the opened file; all passed"
