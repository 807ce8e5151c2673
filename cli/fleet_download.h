// One download file to many printers on the network at once: a download session of its own for
// each printer, at most `parallel` running at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/download_request.h"

namespace glyphon::cli {

struct FleetRequest {
    AppSettings settings;  // the printer model's settings; each printer gets its endpoint
    SessionPlan plan;      // made for the first printer; each printer gets its own port settings
    std::string filePath;
    int64_t fileSize = 0;
    // LAN: the printers, checked already (distinct, each "A.B.C.D,PORT"); another device: one
    // entry, its name, which stands for the printer in the lines shown.
    std::vector<std::string> endpoints;
    int parallel = 16;
    bool json = false;
};

inline constexpr int kDefaultParallel = 16;

// Runs the downloads, shows their progress on stderr and prints one summary line per printer
// (or one JSON object per printer with `json`) on stdout, in the order of the endpoints.
// Returns the exit code: 0 when every printer completed, 1 when any did not, 130 after Ctrl-C
// (running downloads are cancelled, waiting ones never start).
int RunFleetDownload(const FleetRequest& request);

}  // namespace glyphon::cli
