#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the Windows setup program of tools/build-windows.sh under wine, in a fresh wine prefix of
# its own (removed afterwards): silent installs into a chosen folder and into the default one,
# the files with Glyphon.ini beside the programs, the installed glyphon-cli.exe running and
# reading that Glyphon.ini, the Add/Remove Programs entry, a reinstall keeping an edited
# Glyphon.ini, the silent uninstaller removing exactly what was installed (the user's download
# files, per-user files and own files stay), and a file that cannot be written failing the install.
#   tools/test-windows-setup.sh [SETUP.EXE]   default: build-windows/glyphon-VERSION-setup.exe
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-windows"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
setup="${1:-$build/glyphon-$version-setup.exe}"
[ -f "$setup" ] || { echo "$setup is missing: run tools/build-windows.sh first." >&2; exit 1; }

# Nothing here connects anywhere; should it, only to loopback. The installed Glyphon.ini must be
# the settings file the installed program reads.
export GLYPHON_ENDPOINT=127.0.0.1,9
unset GLYPHON_INI
export WINEDEBUG=-all WINEARCH=win64
work="$(mktemp -d)"
export WINEPREFIX="$work/wine"
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "setup check failed: $*" >&2
    exit 1
}

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Glyphon'
shipped_ini="$work/Glyphon.ini"
sed 's/$/\r/' res/Glyphon.ini >"$shipped_ini"  # the setup program installs it with CRLF ends
installed=(glyphon-cli.exe glyphon-printer-sim.exe Glyphon.ini LICENSE.txt uninstall.exe)
desktop=no
if [ -f "$build/bin/glyphon.exe" ]; then
    installed+=(glyphon.exe)
    desktop=yes
fi

unix_path() { winepath -u "$1" 2>/dev/null; }
# The value NAME of the Add/Remove Programs entry; empty when the entry or the value is missing.
entry() {
    wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 \{1,\}REG_[A-Z_]* \{1,\}//p" || true
}
entry_exists() { wine reg query "$key" >/dev/null 2>&1; }
# Runs the setup program silently into FOLDER (a Windows path), or into its default without one.
# /D= takes the rest of the command line as it stands, spaces included, and no quotes: wine
# quotes an argument that holds a space, so the folder goes in as words that wine joins.
install() {
    local args=(/S)
    if [ $# -gt 0 ]; then
        local words
        read -r -a words <<<"/D=$1"
        args+=("${words[@]}")
    fi
    wine "$setup" "${args[@]}" || fail "the setup program ended with $?"
}
must_hold_installed() {  # FOLDER (a Unix path)
    local file
    for file in "${installed[@]}"; do
        [ -f "$1/$file" ] || fail "$1/$file is missing"
    done
}
# Runs an uninstaller silently and waits for it (it runs as a copy of itself in a temporary
# folder, so wine returns at once) to remove its own file.
uninstall() {  # PROGRAM (a Windows path) FOLDER (a Unix path)
    wine "$1" /S || fail "the uninstaller ended with $?"
    for _ in $(seq 300); do
        [ -e "$2/uninstall.exe" ] || break
        sleep 0.1
    done
    [ ! -e "$2/uninstall.exe" ] || fail "the uninstaller did not finish within 30 s"
    wine cmd /c exit >/dev/null 2>&1 || true  # let the copy end
}

echo "== wine prefix of its own: $WINEPREFIX"
wineboot --init >/dev/null 2>&1
wineserver -w  # then one persistent server for everything that follows
wineserver -p >/dev/null 2>&1
smprograms="$(unix_path "$(wine cmd /c echo %ProgramData% | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs"
local_app_data="$(unix_path "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")"

# The user's things, none of which the uninstaller may touch: a download file in the working
# folder and the per-user history and settings.
mkdir -p "$WINEPREFIX/drive_c/ZEFTTFONT" "$local_app_data/glyphon"
echo "user's download file" >"$WINEPREFIX/drive_c/ZEFTTFONT/fonts.zef"
echo '{"user":"history"}' >"$local_app_data/glyphon/history.jsonl"

echo "== silent install into a chosen folder: /S /D=C:\\Glyphon Test"
chosen="$WINEPREFIX/drive_c/Glyphon Test"
install 'C:\Glyphon Test'
must_hold_installed "$chosen"
cmp "$chosen/Glyphon.ini" "$shipped_ini" || fail "the installed Glyphon.ini is not the shipped one"
[ ! -e "$chosen/Glyphon.ini.new" ] || fail "Glyphon.ini.new on a first install"
if [ "$desktop" = yes ]; then
    [ -f "$smprograms/Glyphon.lnk" ] || fail "no Start menu entry"
else
    echo "(the setup program has no glyphon.exe: no Start menu entry expected)"
fi
for check in "DisplayName=Glyphon" "DisplayVersion=$version" "Publisher=Glyphon developers" \
    'InstallLocation=C:\Glyphon Test' 'UninstallString="C:\Glyphon Test\uninstall.exe"' \
    'QuietUninstallString="C:\Glyphon Test\uninstall.exe" /S'; do
    value="$(entry "${check%%=*}")"
    [ "$value" = "${check#*=}" ] || fail "${check%%=*} is \"$value\", not \"${check#*=}\""
done
echo "Add/Remove Programs entry complete"

echo "== the installed glyphon-cli.exe runs and reads the Glyphon.ini beside it"
wine 'C:\Glyphon Test\glyphon-cli.exe' --version | tr -d '\r' | grep -qx "glyphon-cli $version" ||
    fail "glyphon-cli.exe --version"
# LX-200 is a model of that Glyphon.ini only.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$font" ] || font="$(find /usr/share/fonts/truetype/dejavu -name '*.ttf' | head -n 1)"
wine 'C:\Glyphon Test\glyphon-cli.exe' build --printer LX-200 --output "$(winepath -w "$work/fonts.zef")" \
    --slot "1=$(winepath -w "$font")" >/dev/null || fail "glyphon-cli.exe build --printer LX-200"
[ -s "$work/fonts.zef" ] || fail "no download file built"

echo "== a reinstall goes to the same folder, keeps an edited Glyphon.ini, puts the shipped one beside it"
printf '; the operator'"'"'s own models\r\n' >>"$chosen/Glyphon.ini"
cp "$chosen/Glyphon.ini" "$work/edited.ini"
install
must_hold_installed "$chosen"
cmp "$chosen/Glyphon.ini" "$work/edited.ini" || fail "the edited Glyphon.ini was replaced"
cmp "$chosen/Glyphon.ini.new" "$shipped_ini" || fail "Glyphon.ini.new is not the shipped one"

echo "== a second folder's install takes over the entry"
other="$WINEPREFIX/drive_c/Other Folder"
install 'C:\Other Folder'
must_hold_installed "$other"
[ "$(entry InstallLocation)" = 'C:\Other Folder' ] || fail "InstallLocation after the second install"

echo "== the first folder's uninstaller removes its own files only, not the second's entry"
echo "the user's notes" >"$chosen/notes.txt"
uninstall 'C:\Glyphon Test\uninstall.exe' "$chosen"
[ "$(ls -A "$chosen")" = notes.txt ] || fail "the chosen folder holds: $(ls -A "$chosen" | tr '\n' ' ')"
entry_exists || fail "the second folder's Add/Remove Programs entry went with the first folder"
must_hold_installed "$other"

# The entry's QuietUninstallString removes the program, its folder, its entry and its Start menu
# entry; the user's files stay.
uninstall_by_entry() {  # FOLDER (a Unix path)
    local quiet program
    quiet="$(entry QuietUninstallString)"
    [[ "$quiet" == \"*'\uninstall.exe" /S' ]] || fail "QuietUninstallString is \"$quiet\""
    program="${quiet#\"}"
    uninstall "${program%\" /S}" "$1"
    [ ! -e "$1" ] || fail "$1 is left: $(ls -A "$1" | tr '\n' ' ')"
    ! entry_exists || fail "the Add/Remove Programs entry is left"
    [ ! -e "$smprograms/Glyphon.lnk" ] || fail "the Start menu entry is left"
    [ -f "$WINEPREFIX/drive_c/ZEFTTFONT/fonts.zef" ] || fail "the working folder's download file is gone"
    [ -f "$local_app_data/glyphon/history.jsonl" ] || fail "the per-user history is gone"
}
echo "== the entry's silent uninstaller removes the program, its folder and its entry"
uninstall_by_entry "$other"

echo "== with no entry left, a silent install without /D= goes to Program Files\Glyphon"
default="$WINEPREFIX/drive_c/Program Files/Glyphon"
install
must_hold_installed "$default"
[ "$(entry InstallLocation)" = 'C:\Program Files\Glyphon' ] || fail "InstallLocation of the default install"
uninstall_by_entry "$default"

echo "== a file that cannot be written fails the install (exit status 2), with no entry made"
blocked="$WINEPREFIX/drive_c/Blocked"
mkdir -p "$blocked/glyphon-cli.exe"  # a folder where the program goes
status=0
wine "$setup" /S '/D=C:\Blocked' || status=$?
[ "$status" = 2 ] || fail "the setup program ended with $status, not 2"
! entry_exists || fail "an Add/Remove Programs entry after a failed install"
[ ! -e "$blocked/uninstall.exe" ] || fail "an uninstaller after a failed install"

echo "== Windows setup program: all passed"
