#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the Windows build (tools/build-windows.sh) under wine: the test programs through ctest,
# then end to end against the Linux simulator: glyphon-cli.exe builds a download file from a
# DejaVu font and downloads it over LAN (127.0.0.1), over COM1 (wine's COM1 mapped to the
# simulator's pseudo-terminal) and over LPT1 (mapped to a FIFO); each stored file must be the
# built one. The USB listing must report no printer (wine has none). Then the desktop program
# end to end (tools/test-windows-gui.sh). Last, the setup program installs and uninstalls
# silently (tools/test-windows-setup.sh, in a wine prefix of its own). Windows need a display:
# without one the whole run gets a virtual one (xvfb-run).
#   tools/test-windows.sh [CTEST ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-windows"
linux_build="${GLYPHON_BUILD_DIR:-$root/build}"
jobs="${GLYPHON_JOBS:-2}"
[ -x "$build/bin/glyphon-cli.exe" ] || { echo "Run tools/build-windows.sh first." >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"
fi

# The Linux simulator and command line, which the checks below compare against.
if [ ! -x "$linux_build/bin/glyphon-printer-sim" ] || [ ! -x "$linux_build/bin/glyphon-cli" ]; then
    cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$linux_build" -j "$jobs" --target glyphon-printer-sim glyphon-cli
fi
sim="$linux_build/bin/glyphon-printer-sim"
linux_cli="$linux_build/bin/glyphon-cli"

# Only loopback is ever connected to, from the Windows programs too.
export GLYPHON_ENDPOINT=127.0.0.1,9
export WINEDEBUG=-all WINEARCH=win64
export WINEPREFIX="${GLYPHON_WINEPREFIX:-$build/wine}"
work="$(mktemp -d)"
sim_pid=""
reader_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# wine's serial and parallel ports come from HKLM\Software\Wine\Ports. Without an entry wine
# links COM1 to the machine's own /dev/ttyS0 (the console here): every port this script uses is
# mapped before anything may open it, first to a path that does not exist.
restart_wineserver() {  # one persistent server for everything that follows
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    wineserver -p >/dev/null 2>&1
}
map_port() {  # NAME TARGET; restarts the wineserver so that the mapping takes effect
    wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null
    restart_wineserver
    wine cmd /c exit >/dev/null 2>&1 || true  # let wine put the device links in place
    local link
    link="$(readlink "$WINEPREFIX/dosdevices/${1,,}" 2>/dev/null || true)"
    if [ -n "$link" ] && [ "$link" != "$2" ]; then
        echo "wine maps $1 to $link, not $2: stopped before anything was written" >&2
        exit 1
    fi
}

echo "== wine prefix $WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
fi
restart_wineserver
# The window tests show and hide many windows: left to wine, not to an X window manager, for
# which wine would wait 2 s at each (Xvfb has none).
wine reg add 'HKCU\Software\Wine\AppDefaults\gui_tests.exe\X11 Driver' /v Managed /d N /f >/dev/null
map_port COM1 "$work/no-com1"
map_port LPT1 "$work/no-lpt1"

echo "== tests under wine (the Linux-only ones are listed in tests/windows_tests.cmake)"
# POSIX permission bits and the umask, which Windows files do not have; an environment variable
# set but empty, which Windows' C runtime cannot hold.
posix_only='^(CopyTest\.NewFilesGetTheUsualMode|UsbPathTest\.VendorDigitsFromEnvironmentOrSettings)$'
# Command-line cases that need Linux: the settings lookup's XDG folders, the simulator's
# pseudo-terminal.
cli_linux_only='^(SettingsFileLookup\..*|PrinterCommands\.SerialDevicesReachThePrinterWhereverTheyLead)$'
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
    -E "$posix_only|$cli_linux_only" "$@"

run() {  # a Windows program of the build, under wine
    local program="$1"
    shift
    wine "$build/bin/$program" "$@"
}
winpath() { winepath -w "$1"; }

echo "== glyphon-cli.exe --version"
run glyphon-cli.exe --version | tr -d '\r' | grep -q '^glyphon-cli [0-9]'

# The model LX-200 of the Glyphon.ini beside the programs has 64 KB blocks.
echo "== glyphon-cli.exe build from a DejaVu font; the Linux glyphon-cli reads it"
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf
[ -f "$font" ] || font="$(find /usr/share/fonts/truetype/dejavu -name '*.ttf' | head -n 1)"
built="$work/fonts.zef"
run glyphon-cli.exe build --unit 64 --output "$(winpath "$built")" --slot "1=$(winpath "$font")"
"$linux_cli" info --unit 64 "$built"

# Waits for the simulator's first line and prints what follows "listening on ".
listening_on() {
    local log="$1"
    for _ in $(seq 100); do
        if grep -q 'listening on' "$log" 2>/dev/null; then
            sed -n 's/.*listening on \([^ ]*\).*/\1/p' "$log" | head -n 1
            return
        fi
        sleep 0.1
    done
    echo "the simulator did not start:" >&2
    cat "$log" >&2
    exit 1
}

# Ends the simulator (it exits by itself after one download with --once) and compares.
stored_must_equal() {
    local store="$1"
    for _ in $(seq 100); do
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
    cmp "$store/download-1.zef" "$built"
    echo "stored file identical"
}

echo "== download over LAN to the Linux simulator on 127.0.0.1"
"$sim" --port 0 --unit 64 --store "$work/lan" --once >"$work/lan.log" 2>&1 &
sim_pid=$!
port="$(listening_on "$work/lan.log")"
port="${port##*:}"
run glyphon-cli.exe download --printer LX-200 --device LAN --endpoint "127.0.0.1,$port" \
    "$(winpath "$built")"
stored_must_equal "$work/lan"

echo "== download over COM1, mapped to the simulator's pseudo-terminal"
"$sim" --serial --unit 64 --store "$work/com" --once >"$work/com.log" 2>&1 &
sim_pid=$!
pty="$(listening_on "$work/com.log")"
case "$pty" in /dev/pts/*) ;; *) echo "no pseudo-terminal: $pty" >&2; exit 1 ;; esac
map_port COM1 "$pty"
run glyphon-cli.exe download --printer LX-200 --device COM1 "$(winpath "$built")"
stored_must_equal "$work/com"

echo "== download over LPT1, mapped to a FIFO"
mkfifo "$work/lpt1"
map_port LPT1 "$work/lpt1"
cat "$work/lpt1" >"$work/lpt1.out" &
reader_pid=$!
run glyphon-cli.exe download --printer LX-200 --device LPT1 "$(winpath "$built")"
wait "$reader_pid"
reader_pid=""
# The port carries the download's frames: "{LDT;" with the header, "{LP;", the file, "|}".
size="$(stat -c %s "$built")"
[ "$(head -c 5 "$work/lpt1.out")" = "{LDT;" ]
cmp --ignore-initial=18:0 --bytes="$size" "$work/lpt1.out" "$built"
[ "$(stat -c %s "$work/lpt1.out")" -gt $((18 + size)) ]
echo "the file crossed the port unchanged"

echo "== USB listing (wine has no USB printer)"
run glyphon-cli.exe usb | tr -d '\r' | tee "$work/usb.txt"
grep -q '^No USB printer found\.$' "$work/usb.txt"

echo "== the desktop program"
wineserver -k 2>/dev/null || true
GLYPHON_BUILD_DIR="$linux_build" tools/test-windows-gui.sh

echo "== the setup program under wine"
tools/test-windows-setup.sh

echo "== Windows: all passed"
