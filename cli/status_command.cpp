// SPDX-License-Identifier: Apache-2.0
// glyphon-cli status: ask a printer for its status number.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "app/download_request.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/endpoint_list.h"
#include "cli/json_text.h"
#include "port/port_session.h"
#include "protocol/frames.h"
#include "protocol/status_meaning.h"

namespace glyphon::cli {
namespace {

constexpr int32_t kCommandTimeoutMs = 1000;
constexpr int32_t kReplyCapacity = 100;
constexpr std::size_t kStatusParallel = 16;

// Asks one printer; its status number, or kStatusNone. `openFailed` tells why there is none,
// and `openCause` why the open failed, when the port layer knows.
int32_t QueryStatus(const AppSettings& settings, bool& openFailed, std::string& openCause) {
    // Only offered device names get here, so the main window's rule applies.
    const std::string settingsText = PortSettingsTextFor(settings.deviceName, settings);
    PortSession port;
    port.settingsPath = settings.settingsPath;
    int32_t status = kStatusNone;
    openFailed = !port.Open(settings.deviceName, settingsText);
    if (openFailed) {
        openCause = DescribeOpenFailure(port);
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
    return status;
}

struct StatusOptions {
    PrinterOptions printer;
    std::vector<std::string> endpoints;
    std::string endpointsFile;
    bool json = false;
};

int RunStatus(StatusOptions options) {
    const std::optional<std::vector<PrinterEntry>> endpoints =
        CollectEndpoints(options.endpoints, options.endpointsFile);
    if (!endpoints) {
        return kExitBadArguments;
    }
    if (endpoints->size() > 1 && options.printer.deviceName != "LAN") {
        std::cerr << "Several printers are reached over the network only: use --device LAN.\n";
        return kExitBadArguments;
    }
    // With several, each printer gets its own later; the first stands for them in the checks.
    if (!endpoints->empty()) {
        options.printer.endpoint = endpoints->front().endpoint;
    }
    std::optional<AppSettings> loaded = LoadSettings(options.printer, /*needPrinter=*/false);
    if (!loaded) {
        return kExitBadArguments;
    }
    const AppSettings& settings = *loaded;
    const bool several = endpoints->size() > 1;
    // The models of the lines play no part: the status request is the same for every model.
    std::vector<AppSettings> printers;
    std::vector<std::string> labels;
    std::vector<std::string> names;
    if (several) {
        for (const PrinterEntry& entry : *endpoints) {
            printers.push_back(settings);
            printers.back().networkEndpoint = entry.endpoint;
            labels.push_back(entry.Label());
            names.push_back(entry.name);
        }
    } else {
        printers.push_back(settings);
        const bool named = !endpoints->empty() && settings.deviceName == "LAN";
        labels.push_back(named                          ? endpoints->front().Label()
                         : settings.deviceName == "LAN" ? settings.networkEndpoint
                                                        : settings.deviceName);
        names.push_back(named ? endpoints->front().name : std::string());
    }

    // Several printers are asked at once, a bounded number at a time, so that a few silent
    // ones do not hold up the rest.
    std::vector<int32_t> statuses(printers.size(), kStatusNone);
    std::vector<char> openFailed(printers.size(), 0);
    std::vector<std::string> openCauses(printers.size());
    std::atomic<std::size_t> next{0};
    const auto ask = [&] {
        for (std::size_t i = next++; i < printers.size(); i = next++) {
            bool failed = false;
            statuses[i] = QueryStatus(printers[i], failed, openCauses[i]);
            openFailed[i] = failed ? 1 : 0;
        }
    };
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < std::min<std::size_t>(printers.size(), kStatusParallel); ++i) {
        askers.emplace_back(ask);
    }
    for (std::thread& asker : askers) {
        asker.join();
    }

    std::size_t width = 0;
    for (const std::string& label : labels) {
        width = std::max(width, label.size());
    }
    bool all = true;
    std::size_t ready = 0;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        const AppSettings& printer = printers[i];
        all = all && statuses[i] != kStatusNone;
        ready += IsReadyStatus(statuses[i]) ? 1 : 0;
        if (openFailed[i]) {
            std::cerr << (several ? labels[i] + ": " : std::string())
                      << FailureLine("OPEN ERROR", openCauses[i]) << "\n";
        }
        // The number, which scripts read, and what it means, which the operator reads.
        const std::string meaning = StatusMeaning(statuses[i]);
        if (options.json) {
            std::cout << JsonPrinterStart(printer.deviceName, printer.networkEndpoint, labels[i])
                      << ",\"status\":" << statuses[i] << ",\"text\":" << JsonString(meaning)
                      << ",\"cause\":"
                      << (openCauses[i].empty() ? std::string("null") : JsonString(openCauses[i]))
                      << "}\n";
        } else if (several) {
            std::cout << labels[i] << std::string(width - labels[i].size() + 2, ' ') << statuses[i]
                      << " (" << meaning << ")\n";
        } else {
            std::cout << statuses[i] << " (" << meaning << ")\n";
        }
    }
    if (several && !options.json) {
        // Ready as a download counts it before it sends anything.
        std::cout << ready << " of " << printers.size() << " printers ready\n";
    }
    std::cout.flush();
    return all ? kExitOk : kExitFailed;
}

}  // namespace

void AddStatusCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<StatusOptions>();
    CLI::App* command = app.add_subcommand("status", "Print a printer's status number (-1: none)");
    command->footer(
        "Examples:\n"
        "  glyphon-cli status --device LAN --endpoint 192.0.2.10,9100\n"
        "  glyphon-cli status --device LAN --endpoints site.txt --json\n"
        "  glyphon-cli status --device COM1 --serial 9600,N,8,1,0\n"
        "The status number and its meaning, such as \"0 (ready)\" or \"-1 (no answer)\".\n"
        "Several printers: a line per printer (its name, else its endpoint) with its status\n"
        "and meaning, then a count such as \"5 of 6 printers ready\" (ready: as a download\n"
        "checks it before sending). Exit 0 when every printer answered, 1 when one did not.");
    command->add_option("--ini", options->printer.iniPath,
                        "Settings file (default: see glyphon-cli --help)");
    command
        ->add_option("--device", options->printer.deviceName,
                     "USB, LAN, COM1, COM2 or LPT1 (see also: usb)")
        ->required();
    command
        ->add_option("--endpoint", options->endpoints,
                     "A.B.C.D,PORT or socket://A.B.C.D:PORT for LAN; give it again for more "
                     "printers")
        ->allow_extra_args(false)
        ->take_all();
    command->add_option("--endpoints", options->endpointsFile,
                        "File of printers for LAN ('-': standard input), one "
                        "[NAME] A.B.C.D,PORT [MODEL] a line, # comments");
    command->add_option("--serial", options->printer.serialSettings,
                        "Serial settings for COM1/COM2");
    command->add_flag("--json", options->json, "One JSON object per printer instead of numbers");
    command->callback([options, &exitCode] { exitCode = RunStatus(*options); });
}

}  // namespace glyphon::cli
