#include "cli/commands.h"

namespace glyphon::cli {

void AddBuildCommand(CLI::App& app, int& exitCode) {
    (void)app;
    (void)exitCode;
}

}  // namespace glyphon::cli
