// glyphon-printer-sim: a label printer on 127.0.0.1 for trying downloads without hardware.
#include "sim/sim_options.h"
#include "sim/sim_server.h"

int main(int argc, char** argv) {
    glyphon::sim::SimOptions options;
    const int exitCode = glyphon::sim::ParseSimOptions(argc, argv, options);
    if (exitCode != glyphon::sim::kGoOn) {
        return exitCode;
    }
    glyphon::sim::InstallStopSignals();
    return glyphon::sim::RunSimServer(options);
}
