#include "cli/commands.h"

namespace glyphon::cli {

void AddDownloadCommand(CLI::App& app, int& exitCode) {
    (void)app;
    (void)exitCode;
}

}  // namespace glyphon::cli
