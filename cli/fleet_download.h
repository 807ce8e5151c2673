// SPDX-License-Identifier: Apache-2.0
// One download file to many printers on the network at once: a download session of its own for
// each printer, at most `parallel` running at a time, all of them waiting on one event loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/download_request.h"

namespace glyphon::cli {

// One printer of the run with the plan of its own model.
struct FleetPrinter {
    std::string endpoint;  // LAN: "A.B.C.D,PORT"; another device: its name
    std::string label;     // how lines and objects name it: its name, else its endpoint
    std::string name;      // the name given in the endpoints file; empty when none
    AppSettings settings;  // its model's settings, its endpoint filled in for LAN
    SessionPlan plan;      // made for its model; its port settings are set when it starts
};

struct FleetRequest {
    std::string filePath;
    int64_t fileSize = 0;
    // LAN: the printers, checked already (distinct endpoints and names); another device: one.
    std::vector<FleetPrinter> printers;
    int parallel = 16;
    bool json = false;
};

inline constexpr int kDefaultParallel = 16;

// Runs the downloads, shows their progress on stderr and prints one summary line per printer
// (or one JSON object per printer with `json`) on stdout, in the order of the printers. The file
// is read and framed once for each printer model in the run.
// Returns the exit code: 0 when every printer completed, 1 when any did not, 130 after Ctrl-C
// (running downloads are cancelled, waiting ones never start).
int RunFleetDownload(const FleetRequest& request);

}  // namespace glyphon::cli
