// SPDX-License-Identifier: Apache-2.0
// What the printer subcommands share: the settings file, the checks of their arguments, and
// Ctrl-C.
#pragma once

#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "app/download_request.h"  // TooManyBlocksCause
#include "port/port_session.h"

namespace glyphon::cli {

// The options every printer subcommand takes.
struct PrinterOptions {
    std::string iniPath;  // empty: Glyphon.ini beside the executable
    std::string printerModel;
    std::string deviceName;
    std::string endpoint;  // empty: not given (an empty value given is refused while parsing)
    std::optional<std::string> serialSettings;
};

// The settings file a command reads: --ini when given, else the one the programs look for.
std::string SettingsPathFor(const std::string& iniPath);

// True when the settings file at `path` lists `model`; else says on stderr what it lists (or
// that it lists no printer) and returns false.
bool CheckPrinterModel(const std::string& path, const std::string& model);

// True for the device that reaches its printers over the network (LAN), by the port layer's
// reading of device names.
inline bool IsNetworkDevice(const std::string& deviceName) {
    return PortKindForDevice(deviceName) == PortKind::Network;
}

// Start values from the settings file with the options applied. On a refusal prints the
// message on stderr and returns nothing. `needPrinter`: the model must be one the settings
// file lists. For LAN the endpoint is the one given, else $GLYPHON_ENDPOINT; without either
// (or with that variable set but empty or malformed) the command is refused: the command line
// never falls back to the built-in address. For the other devices it is left empty.
std::optional<AppSettings> LoadSettings(const PrinterOptions& options, bool needPrinter);

// Every option of `app` and its subcommands that takes a value refuses an empty one while
// parsing (exit 2): an unset shell variable in a script must not turn into a default.
void RefuseEmptyValues(CLI::App& app);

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
