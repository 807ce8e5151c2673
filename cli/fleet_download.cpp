// SPDX-License-Identifier: Apache-2.0
#include "cli/fleet_download.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "app/main_dialog_logic.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/fleet_progress.h"
#include "cli/history_command.h"
#include "cli/json_text.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "res/string_table.h"
#include "types/result_code.h"

namespace glyphon::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kPollMs = 50;
constexpr const char* kCancelledLineText = "cancelled";
constexpr const char* kCancelledAfterDataLineText = "cancelled after all data was sent";
constexpr const char* kNotStartedText = "not started";

struct Printer {
    std::unique_ptr<DownloadSession> session;
    SteadyClock::time_point startedAt;
    bool started = false;
    bool ended = false;
    DownloadOutcome outcome;
    double seconds = 0;
    std::optional<HistoryDraft> history;
};

bool CancelledAfterData(const Printer& printer) {
    return printer.started && printer.outcome.cancelled && printer.outcome.DataSent();
}

// The result text of a printer's line: the result, or what became of a cancelled download.
std::string ResultText(const Printer& printer) {
    if (!printer.started) {
        return kNotStartedText;
    }
    if (printer.outcome.cancelled) {
        return CancelledAfterData(printer) ? kCancelledAfterDataLineText : kCancelledLineText;
    }
    return OutcomeText(printer.outcome);
}

// The text of a printer's JSON object: the same, but a late cancel says what it means.
std::string JsonText(const Printer& printer) {
    return CancelledAfterData(printer) ? OutcomeText(printer.outcome) : ResultText(printer);
}

// Why a printer's download failed, when known; for a file with too many blocks, the numbers.
std::string Cause(const FleetRequest& request, std::size_t index, const Printer& printer) {
    if (!printer.started) {
        return {};
    }
    if (printer.outcome.result == kResultTooManyBlocks && !printer.outcome.cancelled) {
        const FleetPrinter& target = request.printers[index];
        return TooManyBlocksCause(request.fileSize, target.plan.unitKB,
                                  target.settings.printerModel, target.plan.blockLimit);
    }
    return OutcomeCause(printer.outcome);
}

// The whole text of a printer's line: the result and its cause, as a single download prints it.
std::string LineText(const FleetRequest& request, std::size_t index, const Printer& printer) {
    return FailureLine(ResultText(printer), Cause(request, index, printer));
}

bool Completed(const Printer& printer) {
    return printer.started && printer.outcome.Completed();
}

// `prepared`: the download read and framed once for every printer; null when preparing it was
// refused, so that each session reads the file itself and reports its own refusal.
void Start(const FleetRequest& request, const std::shared_ptr<const PreparedDownload>& prepared,
           EventLoop* loop, std::size_t index, Printer& printer) {
    const FleetPrinter& target = request.printers[index];
    AppSettings settings = target.settings;
    if (settings.deviceName == "LAN") {
        settings.networkEndpoint = target.endpoint;
    }
    SessionPlan plan = target.plan;
    plan.settingsText = PortSettingsTextFor(plan.deviceName, settings);
    // Network sessions wait on the one loop of the run instead of two threads each.
    SessionEnvironment environment;
    environment.loop = loop;
    printer.session = std::make_unique<DownloadSession>(settings.frameCodes, environment);
    printer.history = HistoryDraft::Download(kProgramCli, settings, plan, request.filePath,
                                             request.fileSize, nullptr);
    printer.history->record.printerName = target.name;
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
        endpointWidth = std::max(endpointWidth, request.printers[i].label.size());
        textWidth = std::max(textWidth, LineText(request, i, printers[i]).size());
    }
    std::size_t completed = 0;
    std::size_t cancelledAfterData = 0;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        const Printer& printer = printers[i];
        completed += Completed(printer) ? 1 : 0;
        cancelledAfterData += CancelledAfterData(printer) ? 1 : 0;
        if (request.json) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", printer.seconds);
            const FleetPrinter& target = request.printers[i];
            const std::string cause = Cause(request, i, printer);
            std::cout << JsonPrinterStart(target.settings.deviceName, target.endpoint, target.label)
                      << ",\"model\":" << JsonString(target.settings.printerModel) << ",\"result\":"
                      << (printer.started && !printer.outcome.cancelled
                              ? std::to_string(printer.outcome.result)
                              : std::string("null"))
                      << ",\"text\":" << JsonString(JsonText(printer))
                      << ",\"completed\":" << (Completed(printer) ? "true" : "false")
                      << ",\"seconds\":" << seconds << ",\"dataSent\":"
                      << (printer.started && printer.outcome.DataSent() ? "true" : "false")
                      << ",\"cause\":" << (cause.empty() ? std::string("null") : JsonString(cause))
                      << "}\n";
        } else {
            std::cout << FleetEndLine(request.printers[i].label, endpointWidth,
                                      LineText(request, i, printer), textWidth, printer.seconds)
                      << "\n";
        }
    }
    if (!request.json) {
        std::cout << completed << " of " << printers.size() << " printers "
                  << LoadResourceString(MessageIdForResult(kResultCompleted, false));
        if (cancelledAfterData > 0) {
            std::cout << ", " << cancelledAfterData << " " << kCancelledAfterDataLineText;
        }
        std::cout << "\n";
    }
    std::cout.flush();
}

}  // namespace

int RunFleetDownload(const FleetRequest& request) {
    CatchInterrupts();
    const std::size_t count = request.printers.size();
    const auto parallel = static_cast<std::size_t>(std::max(request.parallel, 1));
    // Declared before the printers, so that it outlives their sessions; its thread only when a
    // printer of the run is on the network.
    std::optional<EventLoop> networkLoop;
    if (std::any_of(request.printers.begin(), request.printers.end(),
                    [](const FleetPrinter& p) { return p.plan.kind == PortKind::Network; })) {
        networkLoop.emplace();
    }
    EventLoop* const loop = networkLoop ? &*networkLoop : nullptr;
    std::vector<Printer> printers(count);
    // One copy of the file for all the sessions of a model; each holds a reference, so it
    // outlives them. The frames differ from model to model (block size, head).
    std::map<std::string, std::shared_ptr<const PreparedDownload>> byModel;
    std::vector<std::shared_ptr<const PreparedDownload>> prepared(count);
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < count; ++i) {
        const FleetPrinter& target = request.printers[i];
        labels.push_back(target.label);
        const auto known = byModel.find(target.settings.printerModel);
        if (known != byModel.end()) {
            prepared[i] = known->second;
            continue;
        }
        int32_t refusal = 0;
        prepared[i] =
            ReadDownloadFile(target.settings.frameCodes, request.filePath, target.plan, refusal);
        byModel.emplace(target.settings.printerModel, prepared[i]);
    }
    FleetProgress progress(labels, request.fileSize);
    std::string hash;  // of the file's bytes, for the history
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
            progress.Note("Cancelling...");
        }
        while (!cancelling && running < parallel && next < count) {
            Start(request, prepared[next], loop, next, printers[next]);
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
            printer.outcome = OutcomeOf(*printer.session);
            printer.seconds =
                std::chrono::duration<double>(SteadyClock::now() - printer.startedAt).count();
            printer.session.reset();  // joins its threads
            printer.ended = true;
            if (hash.empty() && prepared[i]) {
                // Once: the file's bytes inside the frame are the same for every model.
                hash = DownloadSha256(*prepared[i]);
            }
            printer.history->record.sha256 = hash;
            RecordHistory(*printer.history, result, printer.outcome.cancelled,
                          printer.outcome.DataSent());
            progress.Ended(i, LineText(request, i, printer), Completed(printer), printer.seconds);
            --running;
            ++ended;
        }
        if (cancelling && running == 0) {
            // The waiting ones never start.
            for (std::size_t i = 0; i < count; ++i) {
                if (!printers[i].ended) {
                    printers[i].ended = true;
                    progress.Ended(i, LineText(request, i, printers[i]), false, 0);
                    ++ended;
                }
            }
        }
        progress.Draw();
        if (ended < count) {
            SystemClock().Sleep(kPollMs);
        }
    }
    // The live lines go before the summary takes their place, so each printer's outcome
    // shows once.
    progress.Close();
    PrintSummary(request, printers);
    if (cancelling) {
        return kExitInterrupted;
    }
    const bool all = std::all_of(printers.begin(), printers.end(), Completed);
    return all ? kExitOk : kExitFailed;
}

}  // namespace glyphon::cli
