// SPDX-License-Identifier: Apache-2.0
// The simulator's network side: its printers, each listening on a port of 127.0.0.1, served by
// a few Asio loops, and the signals that end it.
#pragma once

#include "sim/sim_options.h"

namespace glyphon::sim {

// SIGINT and SIGTERM end the simulator cleanly; SIGPIPE is ignored. Until a loop runs, a stop
// signal only sets a flag (SimStopRequested), which the loop looks at as it starts.
void InstallStopSignals();
// True once SIGINT or SIGTERM has come.
bool SimStopRequested();
// Called by a running loop when a stop signal comes.
void NoteStopRequested();

// Listens, prints "glyphon-printer-sim listening on 127.0.0.1:PORT" as its first line on
// stdout, and serves until stopped (or after one download with --once). Returns the exit code.
int RunSimServer(const SimOptions& options);

}  // namespace glyphon::sim
