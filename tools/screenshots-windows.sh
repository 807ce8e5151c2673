#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Pictures of every dialog of glyphon.exe on the Win32 backend, under wine on a virtual display
# with a window manager (openbox) for the title bars: the folder question, the main window, LAN
# Configuration, Select Files (empty, its file dialog, with a font), Change Blocks and About. Keys reach the program through xdotool.
# The main window's picture is copied to docs/glyphon-windows.png for the README. Not run in CI.
#   tools/screenshots-windows.sh [OUTPUT-FOLDER]   (default build-windows/screenshots)
# Needs: tools/build-windows.sh first; openbox, xdotool, imagemagick (import).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-windows"
out="${1:-$build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [ "${GLYPHON_SHOTS_STAGE:-}" = "" ]; then
    [ -x "$build/bin/glyphon.exe" ] || { echo "Run tools/build-windows.sh first." >&2; exit 1; }
    for tool in openbox xdotool import xvfb-run; do
        command -v "$tool" >/dev/null || { echo "$tool is missing." >&2; exit 1; }
    done
    export WINEDEBUG=-all WINEARCH=win64
    export WINEPREFIX="${GLYPHON_WINEPREFIX:-$build/wine}"
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    # Loopback alone: the program cannot reach any printer from here.
    # A network namespace of its own where the system grants one (as root, else as a user
    # namespace's root); elsewhere the endpoint on loopback is what keeps it on the machine.
    if unshare --net true 2>/dev/null; then
        GLYPHON_SHOTS_STAGE=namespace exec unshare --net -- "$0" "$out"
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        GLYPHON_SHOTS_STAGE=namespace exec unshare --user --map-root-user --net -- "$0" "$out"
    fi
    echo "no network namespace to be had here: the program's endpoint is 127.0.0.1 alone" >&2
    GLYPHON_SHOTS_STAGE=display exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$out"
fi
if [ "$GLYPHON_SHOTS_STAGE" = namespace ]; then
    ip link set lo up
    GLYPHON_SHOTS_STAGE=display exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
        "$0" "$out"
fi

wm_pid=""
program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
}
trap cleanup EXIT
openbox >/dev/null 2>&1 &
wm_pid=$!
wineserver -p >/dev/null 2>&1

export GLYPHON_ENDPOINT=127.0.0.1,9
export GLYPHON_INI="$(winepath -w "$build/bin/Glyphon.ini")"
rm -rf "$WINEPREFIX/drive_c/ZEFTTFONT"

# Waits for the active window to be captioned $1, then saves it with its frame as $2.png.
shot() {
    local caption="$1" name="$2" window=""
    for _ in $(seq 100); do
        window="$(xdotool getactivewindow 2>/dev/null || true)"
        if [ -n "$window" ] && [ "$(xdotool getwindowname "$window")" = "$caption" ]; then
            break
        fi
        window=""
        sleep 0.1
    done
    [ -n "$window" ] || { echo "no window \"$caption\" came" >&2; exit 1; }
    sleep 0.7  # drawn whole
    import -silent -frame -window "$window" "$out/$name.png"
    echo "$out/$name.png"
}
keys() {
    xdotool key --delay 150 "$@"
    sleep 0.5
}

wine "$build/bin/glyphon.exe" >/dev/null 2>&1 &
program_pid=$!
shot "Glyphon" folder-question
keys Return
shot "Glyphon" main
# Device LAN, then its configuration.
keys alt+d Down
keys alt+c
shot "LAN Configuration" lan-configuration
keys Escape
keys alt+t s
shot "Select Files" select-files-empty
# Slot 01 (the focused button) takes a DejaVu font through the file dialog.
font="$(winepath -w /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)"
keys space
shot "Open" open-font
xdotool type --delay 20 "$font"
keys Return
shot "Select Files" select-files-added
# A click on its row shows the font's names and sample (the list's first row lies about 34 % of
# the way down the dialog, at a quarter of its width).
window="$(xdotool getactivewindow)"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH / 4)) $((HEIGHT * 34 / 100)) click 1
sleep 0.5
shot "Select Files" select-files
keys Escape
keys alt+t c
shot "Change Blocks" change-blocks
keys Escape
keys alt+h a
shot "About Glyphon" about
keys Escape
keys Escape
cp "$out/main.png" "$root/docs/glyphon-windows.png"
echo "copied main.png to docs/glyphon-windows.png"
