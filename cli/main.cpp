// glyphon-cli: build download files and talk to printers from a shell.
#include <iostream>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "platform/open_file_limit.h"

int main(int argc, char** argv) {
    glyphon::RaiseOpenFileLimit();  // a connection per printer of a fleet
    CLI::App app{"Glyphon: TrueType fonts into label printers' flash memory", "glyphon-cli"};
    app.set_version_flag("--version", "glyphon-cli " GLYPHON_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  glyphon-cli build --unit 64 --output fonts.zef --slot 1=Sans.ttf --slot 2=Serif.ttf\n"
        "  glyphon-cli download --printer LX-200 --device LAN --endpoint 192.0.2.10,9100 "
        "fonts.zef\n"
        "  glyphon-cli download --printer LX-200 --device LAN --endpoints site.txt fonts.zef\n"
        "  glyphon-cli allocate --printer LX-200 --device USB --truetype 10 --external 20 --yes\n"
        "  glyphon-cli status --device LAN --endpoint 192.0.2.10,9100\n"
        "  glyphon-cli info --unit 64 fonts.zef\n"
        "  glyphon-cli history --printer 192.0.2.10,9100\n"
        "\n"
        "Each command tells more with --help, e.g. glyphon-cli download --help.");
    int exitCode = glyphon::cli::kExitOk;
    glyphon::cli::AddBuildCommand(app, exitCode);
    glyphon::cli::AddDownloadCommand(app, exitCode);
    glyphon::cli::AddAllocateCommand(app, exitCode);
    glyphon::cli::AddStatusCommand(app, exitCode);
    glyphon::cli::AddUsbCommand(app, exitCode);
    glyphon::cli::AddInfoCommand(app, exitCode);
    glyphon::cli::AddHistoryCommand(app, exitCode);
    glyphon::cli::RefuseEmptyValues(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return glyphon::cli::kExitBadArguments;
    }
    return exitCode;
}
