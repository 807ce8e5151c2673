#include "cli/commands.h"

namespace glyphon::cli {

void AddAllocateCommand(CLI::App& app, int& exitCode) {
    (void)app;
    (void)exitCode;
}

}  // namespace glyphon::cli
