#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs Glyphon's udev rule for USB printers where the machine runs udev, and applies it to
# the printers already attached. Does nothing where there is no udev (containers, CI) or when
# the rule is already in place; asks sudo for root only when it has to write the file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rule="$root/udev/70-glyphon-usb-printers.rules"
target="/etc/udev/rules.d/$(basename "$rule")"

if ! command -v udevadm >/dev/null 2>&1 || [ ! -d /run/udev ] || [ ! -d /etc/udev/rules.d ]; then
    exit 0
fi
if cmp -s "$rule" "$target"; then
    exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "USB printers: copy $rule to /etc/udev/rules.d as root to open them without root."
        exit 0
    fi
    sudo="sudo"
fi
echo "Installing the udev rule for USB printers: $target"
if ! $sudo install -m 0644 "$rule" "$target"; then
    echo "Could not install $target; USB printers may need root to open."
    exit 0
fi
$sudo udevadm control --reload-rules || true
$sudo udevadm trigger --subsystem-match=usb --action=change || true
