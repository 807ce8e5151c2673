#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the main window, the Select Files and Change Blocks dialogs, the network configuration
# dialog and the About box to PNG files without a display, into docs/ (or the folder given).
#
#   tools/render_dialogs.sh [OUTPUT_FOLDER] [BUILD_FOLDER]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/docs}"
build="${2:-$root/build-gui}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DGLYPHON_GUI=ON -DGLYPHON_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target render_dialogs >/dev/null

runtime="$(mktemp -d)"
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" "$build/bin/render_dialogs" "$out"
