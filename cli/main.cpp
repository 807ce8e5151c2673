// SPDX-License-Identifier: Apache-2.0
// glyphon-cli: build download files and talk to printers from a shell.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "platform/open_file_limit.h"
#include "platform/program_arguments.h"

namespace {

// The number of single-letter edits between two words, for suggesting a command.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The first argument that is not an option names the command. When it names none, or there is
// none, this says so with the commands' names (and the nearest one to a mistyped name) and
// returns false; the parser's own message would only say that a subcommand is required.
bool CheckCommandWord(CLI::App& app, int argc, char** argv) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        names.push_back(command->get_name());
    }
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ", ") + name;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.starts_with("-")) {
            if (word == "--help" || word == "-h" || word == "--help-all" || word == "--version") {
                return true;  // the parser shows the help or the version
            }
            continue;  // the parser refuses an option it does not know
        }
        if (std::find(names.begin(), names.end(), word) != names.end()) {
            return true;
        }
        std::cerr << "glyphon-cli: unknown command '" << word << "'";
        std::string nearest;
        std::size_t best = 3;  // suggest only a name within two edits
        for (const std::string& name : names) {
            if (const std::size_t distance = EditDistance(word, name); distance < best) {
                best = distance;
                nearest = name;
            }
        }
        if (!nearest.empty()) {
            std::cerr << " (did you mean '" << nearest << "'?)";
        }
        std::cerr << "\nThe commands are: " << list << ". glyphon-cli --help tells more.\n";
        return false;
    }
    std::cerr << "glyphon-cli: a command is required: " << list
              << ". glyphon-cli --help tells more.\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    glyphon::ProgramArguments arguments(argc, argv);
    argc = arguments.count();
    argv = arguments.values();
    glyphon::cli::GuardStandardStreams();
    glyphon::RaiseOpenFileLimit();  // a connection per printer of a fleet
    CLI::App app{"Glyphon: TrueType fonts into label printers' flash memory", "glyphon-cli"};
    app.set_version_flag("--version", "glyphon-cli " GLYPHON_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  glyphon-cli build --printer LX-200 --output fonts.zef --slot 1=Sans.ttf "
        "--slot 2=Serif.ttf\n"
        "  glyphon-cli download --printer LX-200 --device LAN --endpoint 192.0.2.10,9100 "
        "fonts.zef\n"
        "  glyphon-cli download --printer LX-200 --device LAN --endpoints site.txt fonts.zef\n"
        "  glyphon-cli allocate --printer LX-200 --device LAN --endpoint 192.0.2.10,9100 "
        "--truetype 10 --yes\n"
        "  glyphon-cli status --device LAN --endpoint 192.0.2.10,9100\n"
        "  glyphon-cli info --unit 64 fonts.zef\n"
        "  glyphon-cli history --printer 192.0.2.10,9100\n"
        "  glyphon-cli usb\n"
        "\n"
        "Settings: --ini FILE, else $GLYPHON_INI, else ~/.config/glyphon/Glyphon.ini, else\n"
        "Glyphon.ini beside the program (in the package: /etc/glyphon/Glyphon.ini).\n"
        "Exit status: 0 done, 1 failed, 2 arguments refused (nothing done), 130 interrupted.\n"
        "Each command tells more with --help, e.g. glyphon-cli download --help; the manual\n"
        "page glyphon-cli(1) tells everything.");
    int exitCode = glyphon::cli::kExitOk;
    glyphon::cli::AddBuildCommand(app, exitCode);
    glyphon::cli::AddDownloadCommand(app, exitCode);
    glyphon::cli::AddAllocateCommand(app, exitCode);
    glyphon::cli::AddStatusCommand(app, exitCode);
    glyphon::cli::AddUsbCommand(app, exitCode);
    glyphon::cli::AddInfoCommand(app, exitCode);
    glyphon::cli::AddHistoryCommand(app, exitCode);
    glyphon::cli::RefuseEmptyValues(app);
    if (!CheckCommandWord(app, argc, argv)) {
        return glyphon::cli::kExitBadArguments;
    }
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
