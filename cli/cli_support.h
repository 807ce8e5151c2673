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
#include "protocol/download_session.h"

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
// Nothing, after saying so on stderr, when $GLYPHON_INI is set but empty: like an empty
// endpoint, it is refused rather than read as unset.
std::optional<std::string> SettingsPathFor(const std::string& iniPath);

// The USB vendor digits (empty: every vendor, when none is set). Nothing, after saying so on
// stderr, when the vendor given is malformed: a mistake never widens USB to every printer.
std::optional<std::string> CheckedUsbVendor(const std::string& settingsPath);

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

// Standard input, output and error that were closed when the program started are opened on
// /dev/null, so that no file the program opens later takes their place (a result line would go
// into it). Called first thing in main.
void GuardStandardStreams();
// Whether standard input was closed at start: reading it is then an error, not an empty input.
bool StandardInputWasClosed();

// Ctrl-C and SIGTERM set the flag instead of ending the process: the command cancels and waits
// for its work to end. Another interrupt within a second of the first is the same request
// (timeout(1) sends its signal twice at once). A later one, or work that has not ended a few
// seconds after the first, requires the end: with `reportsAtEnd` the command is told so
// (MustEndNow) and prints what it has before it ends (EndAfterResults); else, or when it
// takes longer than a moment, the process ends at once with exit 130.
void CatchInterrupts(bool reportsAtEnd = false);
bool Interrupted();
bool MustEndNow();
// Prints "Interrupted." after the results already written and ends the process with exit 130,
// without waiting for any work still running.
[[noreturn]] void EndAfterResults();

// The result text and cause of a download the program must leave before it has ended.
inline constexpr const char* kUnknownResultText = "unknown";
std::string UnfinishedCause(DownloadStage stage);

}  // namespace glyphon::cli
