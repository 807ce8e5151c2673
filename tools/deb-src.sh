#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Adds a deb-src line for the mirror this machine already uses (the Windows build fetches
# FreeType's source package from it). Writes the source list only; the caller updates the
# package lists (CI does so once for everything it installs).
set -euo pipefail
list=/etc/apt/sources.list.d/glyphon-deb-src.sources
[ -f "$list" ] && exit 0
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
mirror="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)"
mirror="${mirror:-http://deb.debian.org/debian}"
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$mirror" "$codename" /usr/share/keyrings/debian-archive-keyring.gpg |
    $sudo tee "$list" >/dev/null
