// SPDX-License-Identifier: Apache-2.0
// The simulator's network side: one listening socket on 127.0.0.1, one connection served at a
// time, each connection's bytes fed to the printer model and its actions carried out.
#pragma once

#include "sim/sim_options.h"

namespace glyphon::sim {

// SIGINT and SIGTERM end the server loop cleanly; SIGPIPE is ignored.
void InstallStopSignals();
// True once SIGINT or SIGTERM has come.
bool SimStopRequested();

// Listens, prints "glyphon-printer-sim listening on 127.0.0.1:PORT" as its first line on
// stdout, and serves until stopped (or after one download with --once). Returns the exit code.
int RunSimServer(const SimOptions& options);

}  // namespace glyphon::sim
