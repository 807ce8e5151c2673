// SPDX-License-Identifier: Apache-2.0
// The simulator's serial side: a pseudo-terminal pair whose other end the program opens as a
// serial port, with the printer model on this end.
#pragma once

#include "sim/sim_options.h"

namespace glyphon::sim {

// Opens a pseudo-terminal pair, prints "glyphon-printer-sim listening on /dev/pts/N" as its
// first line on stdout (the path for GLYPHON_DEVICE_COM1), and serves the line until stopped
// (or after one download with --once). Returns the exit code.
int RunSimSerial(const SimOptions& options);

}  // namespace glyphon::sim
