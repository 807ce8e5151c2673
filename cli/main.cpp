// glyphon-cli: build download files and talk to printers from a shell.
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Glyphon: TrueType fonts into label printers' flash memory"};
    app.require_subcommand(1);
    int exitCode = glyphon::cli::kExitOk;
    glyphon::cli::AddBuildCommand(app, exitCode);
    glyphon::cli::AddDownloadCommand(app, exitCode);
    glyphon::cli::AddAllocateCommand(app, exitCode);
    glyphon::cli::AddStatusCommand(app, exitCode);
    glyphon::cli::AddUsbCommand(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return glyphon::cli::kExitBadArguments;
    }
    return exitCode;
}
