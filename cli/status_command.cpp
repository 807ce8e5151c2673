#include "cli/commands.h"

namespace glyphon::cli {

void AddStatusCommand(CLI::App& app, int& exitCode) {
    (void)app;
    (void)exitCode;
}

}  // namespace glyphon::cli
