// glyphon-cli status: ask a printer for its status number.
#include <iostream>
#include <memory>

#include "app/download_request.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "port/port_session.h"
#include "protocol/frames.h"

namespace glyphon::cli {
namespace {

constexpr int32_t kCommandTimeoutMs = 1000;
constexpr int32_t kReplyCapacity = 100;

int RunStatus(const PrinterOptions& options) {
    std::optional<AppSettings> loaded = LoadSettings(options, /*needPrinter=*/false);
    if (!loaded) {
        return kExitBadArguments;
    }
    const AppSettings& settings = *loaded;
    // Only offered device names get here, so the main window's rule applies.
    const std::string settingsText = PortSettingsTextFor(settings.deviceName, settings);
    PortSession port;
    port.settingsPath = settings.settingsPath;
    int32_t status = kStatusNone;
    if (!port.Open(settings.deviceName, settingsText)) {
        std::cerr << "OPEN ERROR\n";
    } else {
        const Bytes request = BuildStatusRequest(settings.frameCodes);
        uint8_t reply[kReplyCapacity];
        int32_t received = 0;
        if (port.Write(request.data(), static_cast<int32_t>(request.size()), kCommandTimeoutMs) &&
            port.Read(reply, kReplyCapacity, received, kCommandTimeoutMs)) {
            status = ParseStatusReply(reply, received);
        }
        port.Close();
    }
    std::cout << status << std::endl;
    return status == kStatusNone ? kExitFailed : kExitOk;
}

}  // namespace

void AddStatusCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<PrinterOptions>();
    CLI::App* command = app.add_subcommand("status", "Print a printer's status number (-1: none)");
    command->add_option("--ini", options->iniPath, "Settings file");
    command->add_option("--device", options->deviceName, "USB, LAN, COM1, COM2 or LPT1")
        ->required();
    command->add_option("--endpoint", options->endpoint, "A.B.C.D,PORT for LAN");
    command->add_option("--serial", options->serialSettings, "Serial settings for COM1/COM2");
    command->callback([options, &exitCode] { exitCode = RunStatus(*options); });
}

}  // namespace glyphon::cli
