#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up, builds and runs every test (the desktop program's tests run headless).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/setup.sh"

build="${GLYPHON_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
# The USB tests (label usb) run through tests/support/umockdev_launch.sh, which preloads
# umockdev (installed by setup.sh) so that libusb meets the emulated printers.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
