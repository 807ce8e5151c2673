// SPDX-License-Identifier: Apache-2.0
// The command line of glyphon-printer-sim.
#pragma once

#include <string>

#include "sim/sim_printer.h"

namespace glyphon::sim {

struct SimOptions {
    int port = 8000;   // 0: any free port
    int printers = 1;  // several: ports port, port+1, ... (each a free one for port 0)
    PrinterBehaviour printer;
    std::string storeDir;       // empty: accepted downloads are not saved
    bool noise = false;         // a few garbage bytes before each reply
    bool splitReplies = false;  // each reply in two writes 30 ms apart
    bool once = false;          // exit after one download and its final status query
    int idleLimitSeconds = 15;  // a connection without a byte for this long is dropped
    bool serial = false;        // a pseudo-terminal pair instead of a TCP port
    int64_t readRate = 0;       // download data taken at most this many bytes a second; 0: any
};

inline constexpr int kGoOn = -1;

// Parses the command line into `options`. Returns kGoOn when the simulator should run, else
// the exit code to end with (help was shown, or the arguments were refused with a message).
int ParseSimOptions(int argc, const char* const* argv, SimOptions& options);

}  // namespace glyphon::sim
