// What the printer subcommands share: the settings file, the checks of their arguments, and
// Ctrl-C.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/app_settings.h"

namespace glyphon::cli {

// The options every printer subcommand takes.
struct PrinterOptions {
    std::string iniPath;  // empty: Glyphon.ini beside the executable
    std::string printerModel;
    std::string deviceName;
    std::string endpoint;  // empty: the default endpoint
    std::optional<std::string> serialSettings;
};

// Start values from the settings file with the options applied. On a refusal prints the
// message on stderr and returns nothing. `needPrinter`: the model must be one the settings
// file lists.
std::optional<AppSettings> LoadSettings(const PrinterOptions& options, bool needPrinter);

// "A.B.C.D,PORT" with four numbers of 0 to 255 and a port of 1 to 65535.
bool IsEndpointText(const std::string& text);

// The line that reports a failure: the result text, and its cause in brackets when known.
std::string FailureLine(const std::string& resultText, const std::string& cause);

// Ctrl-C and SIGTERM set the flag instead of ending the process: the command cancels and waits
// for its work to end. A second interrupt, or work that has not ended a few seconds after the
// first, ends the process at once with exit 130.
void CatchInterrupts();
bool Interrupted();

}  // namespace glyphon::cli
