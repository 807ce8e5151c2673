// SPDX-License-Identifier: Apache-2.0
// Windows form of sim_serial.cpp: the serial mode needs a pseudo-terminal pair, which Windows
// does not have.
#include "sim/sim_serial.h"

#include <iostream>

namespace glyphon::sim {

int RunSimSerial(const SimOptions& /*options*/) {
    std::cerr << "glyphon-printer-sim: --serial needs a pseudo-terminal pair, which Windows does "
                 "not have; run the simulator on Linux for a serial printer, or use TCP here\n";
    return 2;
}

}  // namespace glyphon::sim
