#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages Glyphon needs to build, test and run; skips those already there.
#   tools/setup.sh [PACKAGE...]   also installs the packages named (CI adds the fuzzing compiler
#                                 and lintian)
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev
          qt6-base-dev libusb-1.0-0-dev libfreetype-dev libcli11-dev xvfb xauth fonts-wine
          fonts-dejavu-core dpkg-dev file man-db groff-base desktop-file-utils umockdev
          libumockdev-dev libasio-dev "$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
