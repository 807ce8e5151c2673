#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package and checks it: its files and control data, a whole dpkg life in a
# fresh root, an unpacked scratch root in which the programs run and the manual pages render,
# the AppStream data, and lintian (no errors, no warnings) when present.
#
#   tools/package.sh            # builds into ./build-package, leaves the .deb there
#
# It builds only what the package holds (no tests, no benchmarks), in a build folder of its own,
# with Debian's hardening flags (dpkg-buildflags: fortify, stack protector, PIE, full RELRO,
# bind-now). GLYPHON_PACKAGE_BUILD_DIR names another folder; GLYPHON_LINTIAN=required makes a
# missing lintian an error (CI).
#
# Install it with: sudo apt install ./build-package/glyphon_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"

build="${GLYPHON_PACKAGE_BUILD_DIR:-$root/build-package}"
buildflag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# CMake does not read CPPFLAGS: the preprocessor's flags (_FORTIFY_SOURCE) go with the compiler's.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DGLYPHON_TESTS=OFF -DGLYPHON_BENCH=OFF -DGLYPHON_FUZZ=OFF -DGLYPHON_SANITIZE= \
    "-DCMAKE_CXX_FLAGS=$(buildflag CXXFLAGS) $(buildflag CPPFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(buildflag LDFLAGS)" >/dev/null
cmake --build "$build" --target package
deb=$(ls -t "$build"/glyphon_*.deb | head -n 1)
echo "== checking $deb"

fail() { echo "package check failed: $*" >&2; exit 1; }

listing=$(dpkg-deb -c "$deb")
for path in ./usr/lib/glyphon/glyphon ./usr/lib/glyphon/glyphon-cli \
    ./usr/lib/glyphon/glyphon-printer-sim ./usr/lib/glyphon/Glyphon.ini \
    ./usr/bin/glyphon ./usr/bin/glyphon-cli ./usr/bin/glyphon-printer-sim \
    ./etc/glyphon/Glyphon.ini ./usr/share/applications/glyphon.desktop \
    ./usr/share/icons/hicolor/48x48/apps/glyphon.png ./usr/share/icons/hicolor/256x256/apps/glyphon.png \
    ./usr/share/man/man1/glyphon.1.gz ./usr/share/man/man1/glyphon-cli.1.gz \
    ./usr/share/man/man1/glyphon-printer-sim.1.gz ./usr/share/doc/glyphon/changelog.gz \
    ./usr/share/doc/glyphon/copyright ./usr/share/doc/glyphon/README \
    ./usr/share/metainfo/org.glyphon_project.glyphon.metainfo.xml \
    ./usr/share/bash-completion/completions/glyphon-cli \
    ./lib/udev/rules.d/70-glyphon-usb-printers.rules \
    ./lib/udev/rules.d/71-glyphon-usb-printers-lp.rules; do
    grep -q " $path\( ->\|$\)" <<<"$listing" || fail "$path is missing"
done
grep -q " ./usr/lib/glyphon/Glyphon.ini -> /etc/glyphon/Glyphon.ini$" <<<"$listing" ||
    fail "Glyphon.ini beside the programs is not a link to /etc/glyphon/Glyphon.ini"
[ "$(dpkg-deb -I "$deb" conffiles)" = "/etc/glyphon/Glyphon.ini" ] ||
    fail "/etc/glyphon/Glyphon.ini is not the configuration file"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
    grep -q "$library" <<<"$depends" || fail "Depends ($depends) lacks $library"
done
echo "Depends: $depends"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/glyphon-root-XXXXXX")
trap 'rm -rf "$scratch" "$scratch.dpkg"' EXIT
if [ "$(id -u)" -eq 0 ]; then
    # A whole dpkg life in a fresh root of its own: install, an edit of the configuration file
    # that an upgrade keeps, remove (the configuration stays) and purge (nothing stays).
    fresh="$scratch.dpkg"
    mkdir -p "$fresh/var/lib/dpkg/info" "$fresh/var/lib/dpkg/updates" "$fresh/var/lib/dpkg/triggers"
    touch "$fresh/var/lib/dpkg/status"
    # The fresh root has no shell of its own: the maintainer scripts run outside it, told where
    # the root is by DPKG_ROOT (they then leave the running system's udev alone).
    in_fresh() {
        dpkg --root="$fresh" --log=/dev/null --force-depends --force-script-chrootless "$@" \
            >/dev/null 2>&1
    }
    in_fresh -i "$deb" || fail "dpkg -i into a fresh root"
    [ -x "$fresh/usr/bin/glyphon-cli" ] || fail "glyphon-cli is not on the PATH of the fresh root"
    echo "; edited" >>"$fresh/etc/glyphon/Glyphon.ini"
    in_fresh -i "$deb" || fail "reinstall into the fresh root"
    [ "$(tail -n 1 "$fresh/etc/glyphon/Glyphon.ini")" = "; edited" ] || fail "the upgrade lost the edit"
    in_fresh -r glyphon || fail "dpkg -r"
    [ -f "$fresh/etc/glyphon/Glyphon.ini" ] && [ ! -e "$fresh/usr/lib/glyphon" ] ||
        fail "remove left the programs or took the configuration"
    in_fresh --purge glyphon || fail "dpkg --purge"
    [ ! -e "$fresh/etc/glyphon" ] && [ -z "$(ls -A "$fresh/usr/bin" 2>/dev/null)" ] ||
        fail "purge left files behind"
    echo "install, upgrade with an edited Glyphon.ini, remove and purge in a fresh root: ok"
fi
dpkg-deb -x "$deb" "$scratch"
version=$("$scratch/usr/bin/glyphon-cli" --version)
echo "installed glyphon-cli --version: $version"
[ "$version" = "glyphon-cli $(dpkg-deb -f "$deb" Version)" ] || fail "unexpected version \"$version\""
"$scratch/usr/bin/glyphon-printer-sim" --version >/dev/null || fail "glyphon-printer-sim --version"
"$scratch/usr/bin/glyphon" --version >/dev/null || fail "glyphon --version"
for program in glyphon glyphon-cli glyphon-printer-sim; do
    page=$(MANWIDTH=80 man --warnings -l "$scratch/usr/share/man/man1/$program.1.gz" 2>&1 |
        sed $'s/.\b//g')
    grep -q "warning" <<<"$page" && fail "$program.1 renders with warnings: $(grep warning <<<"$page")"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        [ "$program" = glyphon-printer-sim ] && [ "$section" = ENVIRONMENT ] && continue
        grep -q "^$section\$" <<<"$page" || fail "$program.1 has no section $section"
    done
    echo "$program.1 renders ($(wc -l <<<"$page") lines)"
done
# The completion loads and completes the commands from the installed program.
completion=$(PATH="$scratch/usr/bin:$PATH" bash -c '
    source "$1"
    COMP_WORDS=(glyphon-cli dow); COMP_CWORD=1; _glyphon_cli; echo "${COMPREPLY[*]}"' \
    bash "$scratch/usr/share/bash-completion/completions/glyphon-cli")
[ "$completion" = download ] || fail "the bash completion offers \"$completion\" for \"dow\""

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$scratch/usr/share/applications/glyphon.desktop"
fi
if command -v appstreamcli >/dev/null 2>&1; then
    appstreamcli validate --no-net \
        "$scratch/usr/share/metainfo/org.glyphon_project.glyphon.metainfo.xml" >/dev/null ||
        fail "the AppStream metadata does not validate"
fi
if command -v lintian >/dev/null 2>&1; then
    echo "== lintian"
    lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian"
elif [ "${GLYPHON_LINTIAN:-}" = required ]; then
    fail "lintian is not installed"
else
    echo "(lintian is not installed; skipped)"
fi
echo "== package ok: $deb (${SECONDS} s)"
