// SPDX-License-Identifier: Apache-2.0
// glyphon-cli status: ask a printer for its status number.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/download_request.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/endpoint_list.h"
#include "cli/json_text.h"
#include "platform/io_thread.h"
#include "port/port_session.h"
#include "protocol/failure_cause.h"
#include "protocol/frames.h"
#include "protocol/status_meaning.h"

namespace glyphon::cli {
namespace {

constexpr int32_t kCommandTimeoutMs = 1000;
constexpr int32_t kReplyCapacity = 100;
constexpr std::size_t kStatusParallel = 16;

// What one printer answered.
struct StatusAnswer {
    int32_t status = kStatusNone;
    bool openFailed = false;  // why there is no status, when so
    std::string openCause;    // why the open failed, when the port layer knows
    std::string cause;        // why an open printer gave no status
};

// Asks one printer: the port's open, the status request, one read of the reply, the close.
asio::awaitable<StatusAnswer> AskStatus(const AppSettings& settings) {
    StatusAnswer answer;
    // Only offered device names get here, so the main window's rule applies.
    PortSession port;
    const bool opened = co_await port.Open(PortTargetFor(settings));
    if (!opened) {
        answer.openFailed = true;
        answer.openCause = DescribeOpenFailure(port);
        co_return answer;
    }
    const Bytes request = BuildStatusRequest(settings.frameCodes);
    const bool asked = co_await port.Write(request.data(), static_cast<int32_t>(request.size()),
                                           kCommandTimeoutMs);
    if (asked) {
        uint8_t reply[kReplyCapacity];
        int32_t received = 0;
        const bool read = co_await port.Read(reply, kReplyCapacity, received, kCommandTimeoutMs);
        if (read) {
            answer.status = ParseStatusReply(reply, received);
            if (answer.status == kStatusNone) {
                answer.cause = StatusCause(kStatusNone);
            }
        } else {
            answer.cause = port.status.load() == PortStatus::kTimedOut
                               ? "no status reply within " + SecondsText(kCommandTimeoutMs)
                               : "no status reply: " + ReadStepCause(port, kCommandTimeoutMs);
        }
    } else {
        answer.cause =
            "the status request could not be sent: " + WriteStepCause(port, kCommandTimeoutMs);
    }
    co_await port.Close();
    co_return answer;
}

// One of the askers that share the printers: each takes the next printer not yet asked. They
// run on one context, so `next` needs no lock.
asio::awaitable<void> AskInTurn(const std::vector<AppSettings>& printers,
                                std::vector<StatusAnswer>& answers, std::size_t& next) {
    while (next < printers.size()) {
        const std::size_t i = next++;
        try {
            answers[i] = co_await AskStatus(printers[i]);
        } catch (const std::exception&) {
            // A step the system refused to set up: no status from this printer.
        }
    }
}

// Asks every printer, a bounded number at a time on the program's event loop, so that a few
// silent ones do not hold up the rest. No status at all when the loop cannot run.
std::vector<StatusAnswer> AskAll(const std::vector<AppSettings>& printers) {
    std::vector<StatusAnswer> answers(printers.size());
    asio::io_context* context = ProgramContext();
    if (context == nullptr) {
        return answers;
    }
    std::size_t next = 0;
    std::vector<std::future<void>> askers;
    for (std::size_t i = 0; i < std::min(printers.size(), kStatusParallel); ++i) {
        askers.push_back(
            asio::co_spawn(*context, AskInTurn(printers, answers, next), asio::use_future));
    }
    for (std::future<void>& asker : askers) {
        asker.wait();
    }
    return answers;
}

struct StatusOptions {
    PrinterOptions printer;
    std::vector<std::string> endpoints;
    std::string endpointsFile;
    bool json = false;
};

// The printers to ask and how the lines name them.
struct StatusTargets {
    std::vector<AppSettings> printers;
    std::vector<std::string> labels;
};

// One printer per endpoint when several are given; else the one of the settings, named by its
// line's name, its endpoint or its device. The models of the lines play no part: the status
// request is the same for every model.
StatusTargets TargetsOf(const AppSettings& settings, const std::vector<PrinterEntry>& endpoints) {
    StatusTargets targets;
    if (endpoints.size() > 1) {
        for (const PrinterEntry& entry : endpoints) {
            targets.printers.push_back(settings);
            targets.printers.back().networkEndpoint = entry.endpoint;
            targets.labels.push_back(entry.Label());
        }
        return targets;
    }
    targets.printers.push_back(settings);
    const bool network = IsNetworkDevice(settings.deviceName);
    targets.labels.push_back(!endpoints.empty() && network ? endpoints.front().Label()
                             : network                     ? settings.networkEndpoint
                                                           : settings.deviceName);
    return targets;
}

// The lines (or objects) of the answers; true when every printer answered.
bool PrintStatuses(const StatusOptions& options, const StatusTargets& targets,
                   const std::vector<StatusAnswer>& answers) {
    const bool several = targets.printers.size() > 1;
    std::size_t width = 0;
    for (const std::string& label : targets.labels) {
        width = std::max(width, label.size());
    }
    bool all = true;
    std::size_t ready = 0;
    for (std::size_t i = 0; i < targets.printers.size(); ++i) {
        const AppSettings& printer = targets.printers[i];
        const std::string& label = targets.labels[i];
        const StatusAnswer& answer = answers[i];
        all = all && answer.status != kStatusNone;
        ready += IsReadyStatus(answer.status) ? 1 : 0;
        if (answer.openFailed) {
            std::cerr << (several ? label + ": " : std::string())
                      << FailureLine("OPEN ERROR", answer.openCause) << "\n";
        } else if (!answer.cause.empty()) {
            std::cerr << (several ? label + ": " : std::string()) << answer.cause << "\n";
        }
        const std::string& cause = answer.openFailed ? answer.openCause : answer.cause;
        // The number, which scripts read, and what it means, which the operator reads.
        const std::string meaning = StatusMeaning(answer.status);
        if (options.json) {
            std::cout << JsonPrinterStart(printer.deviceName, printer.networkEndpoint, label)
                      << ",\"status\":" << answer.status << ",\"text\":" << JsonString(meaning)
                      << ",\"cause\":" << (cause.empty() ? std::string("null") : JsonString(cause))
                      << "}\n";
        } else if (several) {
            std::cout << label << std::string(width - label.size() + 2, ' ') << answer.status
                      << " (" << meaning << ")\n";
        } else {
            std::cout << answer.status << " (" << meaning << ")\n";
        }
    }
    if (several && !options.json) {
        // Ready as a download counts it before it sends anything.
        std::cout << ready << " of " << targets.printers.size() << " printers ready\n";
    }
    std::cout.flush();
    return all;
}

int RunStatus(StatusOptions options) {
    const std::optional<std::vector<PrinterEntry>> endpoints =
        CollectEndpoints(options.endpoints, options.endpointsFile);
    if (!endpoints) {
        return kExitBadArguments;
    }
    if (endpoints->size() > 1 && !IsNetworkDevice(options.printer.deviceName)) {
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
    const StatusTargets targets = TargetsOf(*loaded, *endpoints);
    const std::vector<StatusAnswer> answers = AskAll(targets.printers);
    return PrintStatuses(options, targets, answers) ? kExitOk : kExitFailed;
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
