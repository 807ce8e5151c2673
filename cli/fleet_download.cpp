#include "cli/fleet_download.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/fleet_progress.h"
#include "cli/json_text.h"
#include "platform/clock.h"
#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "res/string_table.h"
#include "types/result_code.h"

namespace glyphon::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kPollMs = 50;
constexpr const char* kCancelledText = "cancelled";
constexpr const char* kNotStartedText = "not started";

struct Printer {
    std::unique_ptr<DownloadSession> session;
    SteadyClock::time_point startedAt;
    bool started = false;
    bool ended = false;
    bool cancelled = false;
    int32_t result = 0;
    double seconds = 0;
};

std::string ResultText(const FleetRequest& request, const Printer& printer) {
    if (!printer.started) {
        return kNotStartedText;
    }
    if (printer.cancelled) {
        return kCancelledText;
    }
    const std::string text = LoadResourceString(MessageIdForResult(printer.result, false));
    if (printer.result == kResultTooManyBlocks) {
        return FailureLine(
            text, TooManyBlocksCause(request.fileSize, request.plan.unitKB,
                                     request.settings.printerModel, request.plan.blockLimit));
    }
    return text;
}

bool Completed(const Printer& printer) {
    return printer.started && !printer.cancelled && printer.result == kResultCompleted;
}

// `prepared`: the download read and framed once for every printer; null when preparing it was
// refused, so that each session reads the file itself and reports its own refusal.
void Start(const FleetRequest& request, const std::shared_ptr<const PreparedDownload>& prepared,
           std::size_t index, Printer& printer) {
    AppSettings settings = request.settings;
    if (settings.deviceName == "LAN") {
        settings.networkEndpoint = request.endpoints[index];
    }
    SessionPlan plan = request.plan;
    plan.settingsText = PortSettingsTextFor(plan.deviceName, settings);
    printer.session = std::make_unique<DownloadSession>(settings.frameCodes);
    printer.startedAt = SteadyClock::now();
    printer.started = true;
    if (prepared) {
        printer.session->Start(prepared, plan);
    } else {
        printer.session->Start(request.filePath, plan);
    }
}

void PrintSummary(const FleetRequest& request, const std::vector<Printer>& printers) {
    std::size_t endpointWidth = 0;
    std::size_t textWidth = 0;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        endpointWidth = std::max(endpointWidth, request.endpoints[i].size());
        textWidth = std::max(textWidth, ResultText(request, printers[i]).size());
    }
    std::size_t completed = 0;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        const Printer& printer = printers[i];
        completed += Completed(printer) ? 1 : 0;
        if (request.json) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", printer.seconds);
            std::cout << JsonPrinterStart(request.settings.deviceName, request.endpoints[i])
                      << ",\"result\":"
                      << (printer.started && !printer.cancelled ? std::to_string(printer.result)
                                                                : std::string("null"))
                      << ",\"text\":" << JsonString(ResultText(request, printer))
                      << ",\"completed\":" << (Completed(printer) ? "true" : "false")
                      << ",\"seconds\":" << seconds << "}\n";
        } else {
            std::cout << FleetEndLine(request.endpoints[i], endpointWidth,
                                      ResultText(request, printer), textWidth, printer.seconds)
                      << "\n";
        }
    }
    if (!request.json) {
        std::cout << completed << " of " << printers.size() << " printers "
                  << LoadResourceString(MessageIdForResult(kResultCompleted, false)) << "\n";
    }
    std::cout.flush();
}

}  // namespace

int RunFleetDownload(const FleetRequest& request) {
    CatchInterrupts();
    const std::size_t count = request.endpoints.size();
    const auto parallel = static_cast<std::size_t>(std::max(request.parallel, 1));
    std::vector<Printer> printers(count);
    // One copy of the file for all the sessions; each holds a reference, so it outlives them.
    int32_t refusal = 0;
    const std::shared_ptr<const PreparedDownload> prepared =
        ReadDownloadFile(request.settings.frameCodes, request.filePath, request.plan, refusal);
    FleetProgress progress(request.endpoints, request.fileSize);
    std::size_t next = 0;
    std::size_t running = 0;
    std::size_t ended = 0;
    bool cancelling = false;
    while (ended < count) {
        if (Interrupted() && !cancelling) {
            cancelling = true;
            for (Printer& printer : printers) {
                if (printer.session) {
                    printer.session->cancelRequested = 1;
                }
            }
            std::cerr << "Cancelling...\n";
        }
        while (!cancelling && running < parallel && next < count) {
            Start(request, prepared, next, printers[next]);
            progress.Started(next);
            ++next;
            ++running;
        }
        for (std::size_t i = 0; i < count; ++i) {
            Printer& printer = printers[i];
            if (!printer.session) {
                continue;
            }
            progress.Percent(i, printer.session->percent.load());
            const int32_t result = printer.session->reportedResult.load();
            if (result == 0) {
                continue;
            }
            printer.result = result;
            printer.cancelled = printer.session->cancelRequested.load() != 0;
            printer.seconds =
                std::chrono::duration<double>(SteadyClock::now() - printer.startedAt).count();
            printer.session.reset();  // joins its threads
            printer.ended = true;
            progress.Ended(i, ResultText(request, printer), printer.seconds);
            --running;
            ++ended;
        }
        if (cancelling && running == 0) {
            // The waiting ones never start.
            for (std::size_t i = 0; i < count; ++i) {
                if (!printers[i].ended) {
                    printers[i].ended = true;
                    progress.Ended(i, ResultText(request, printers[i]), 0);
                    ++ended;
                }
            }
        }
        progress.Draw();
        if (ended < count) {
            SystemClock().Sleep(kPollMs);
        }
    }
    progress.Draw();
    PrintSummary(request, printers);
    if (cancelling) {
        return kExitInterrupted;
    }
    const bool all = std::all_of(printers.begin(), printers.end(), Completed);
    return all ? kExitOk : kExitFailed;
}

}  // namespace glyphon::cli
