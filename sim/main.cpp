// SPDX-License-Identifier: Apache-2.0
// glyphon-printer-sim: a label printer on 127.0.0.1 or a pseudo-terminal for trying downloads
// without hardware.
#include "platform/open_file_limit.h"
#include "platform/program_arguments.h"
#include "sim/sim_options.h"
#include "sim/sim_serial.h"
#include "sim/sim_server.h"

int main(int argc, char** argv) {
    glyphon::ProgramArguments arguments(argc, argv);
    argc = arguments.count();
    argv = arguments.values();
    glyphon::RaiseOpenFileLimit();  // a listening socket and connections per printer
    glyphon::sim::SimOptions options;
    const int exitCode = glyphon::sim::ParseSimOptions(argc, argv, options);
    if (exitCode != glyphon::sim::kGoOn) {
        return exitCode;
    }
    glyphon::sim::InstallStopSignals();
    return options.serial ? glyphon::sim::RunSimSerial(options)
                          : glyphon::sim::RunSimServer(options);
}
