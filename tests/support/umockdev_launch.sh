#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a test program on an emulated USB bus: with umockdev's preload, which the program needs
# to create its testbed and which the programs it starts inherit. The sanitizer runtime must
# otherwise come first among the libraries, which a preload prevents; that check alone is
# turned off here. Without umockdev the program runs as it is and its USB tests skip.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
if command -v umockdev-wrapper >/dev/null 2>&1; then
    exec umockdev-wrapper "$@"
fi
exec "$@"
