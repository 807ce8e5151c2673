// SPDX-License-Identifier: Apache-2.0
#include "cli/fleet_download.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/download_run.h"
#include "app/main_dialog_logic.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/fleet_progress.h"
#include "cli/history_command.h"
#include "cli/json_text.h"
#include "platform/open_file_limit.h"
#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "res/string_table.h"
#include "types/result_code.h"

namespace glyphon::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPoll{50};
constexpr const char* kCancelledLineText = "cancelled";
constexpr const char* kCancelledAfterDataLineText = "cancelled after all data was sent";
constexpr const char* kNotStartedText = "not started";
// Descriptors kept free for what is not a session's connection: the event loop, the history
// file, the download file read once per model.
constexpr int64_t kReservedDescriptors = 16;
// A session holds one connection at a time (its reconnect closes the first before it opens the
// next); the reserve covers the rest (measured: 37 sessions held 45 descriptors).
constexpr int64_t kDescriptorsPerSession = 1;

struct Printer {
    std::unique_ptr<RunningDownload> run;  // from its start to the look that sees its end
    SteadyClock::time_point startedAt;
    bool started = false;
    bool ended = false;
    DownloadOutcome outcome;
    double seconds = 0;
};

// Still running: only when the program must end before its sessions do.
bool Running(const Printer& printer) {
    return printer.started && !printer.ended;
}

// Started and ended: its outcome is known.
bool Ran(const Printer& printer) {
    return printer.started && printer.ended;
}

bool CancelledAfterData(const Printer& printer) {
    return Ran(printer) && printer.outcome.cancelled && printer.outcome.DataSent();
}

// The result text of a printer's line: the result, or what became of a cancelled download.
std::string ResultText(const Printer& printer) {
    if (!printer.started) {
        return kNotStartedText;
    }
    if (Running(printer)) {
        return kUnknownResultText;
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
    if (Running(printer)) {
        return UnfinishedCause(printer.run->session->stage.load());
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
    return Ran(printer) && printer.outcome.Completed();
}

// `file`: the download read and framed once for every printer of its model.
void Start(const FleetRequest& request, const DownloadFile& file, std::size_t index,
           Printer& printer) {
    const FleetPrinter& target = request.printers[index];
    const DownloadWork work{kProgramCli, target.settings, target.plan, request.filePath,
                            target.name};
    printer.startedAt = SteadyClock::now();
    printer.started = true;
    // Every session of the run, whatever its device, waits on the program's one event loop.
    printer.run = BeginDownload(work, {}, &file);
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
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < printers.size(); ++i) {
        const Printer& printer = printers[i];
        completed += Completed(printer) ? 1 : 0;
        cancelledAfterData += CancelledAfterData(printer) ? 1 : 0;
        unknown += Running(printer) ? 1 : 0;
        if (request.json) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", printer.seconds);
            const FleetPrinter& target = request.printers[i];
            const std::string cause = Cause(request, i, printer);
            std::cout << JsonPrinterStart(target.settings.deviceName, target.endpoint, target.label)
                      << ",\"model\":" << JsonString(target.settings.printerModel) << ",\"result\":"
                      << (Ran(printer) && !printer.outcome.cancelled
                              ? std::to_string(printer.outcome.result)
                              : std::string("null"))
                      << ",\"text\":" << JsonString(JsonText(printer))
                      << ",\"completed\":" << (Completed(printer) ? "true" : "false")
                      << ",\"seconds\":" << seconds << ",\"dataSent\":"
                      << (Ran(printer) && printer.outcome.DataSent() ? "true" : "false")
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
        if (unknown > 0) {
            std::cout << ", " << unknown << " " << kUnknownResultText;
        }
        std::cout << "\n";
    }
    std::cout.flush();
}

// One copy of the file for all the sessions of a model; each holds a reference, so it outlives
// them. The frames differ from model to model (block size, head).
std::vector<std::shared_ptr<const DownloadFile>> PrepareByModel(const FleetRequest& request) {
    std::map<std::string, std::shared_ptr<const DownloadFile>> byModel;
    std::vector<std::shared_ptr<const DownloadFile>> prepared(request.printers.size());
    for (std::size_t i = 0; i < request.printers.size(); ++i) {
        const FleetPrinter& target = request.printers[i];
        std::shared_ptr<const DownloadFile>& file = byModel[target.settings.printerModel];
        if (!file) {
            file = std::make_shared<const DownloadFile>(
                ReadForDownload(target.settings, target.plan, request.filePath));
        }
        prepared[i] = file;
    }
    return prepared;
}

// How many sessions may run at once: --parallel, but never more than the descriptors free at
// the start can serve, so that printers wait for a session to end rather than fail for want of
// a descriptor. Says so on stderr when that is what bounds the run.
std::size_t SessionBound(const FleetRequest& request) {
    const auto parallel = static_cast<std::size_t>(std::max(request.parallel, 1));
    const int64_t free = FreeDescriptorCount();
    if (free < 0) {
        return parallel;
    }
    const auto fit = static_cast<std::size_t>(
        std::max<int64_t>((free - kReservedDescriptors) / kDescriptorsPerSession, 1));
    if (fit >= parallel) {
        return parallel;
    }
    if (fit < request.printers.size()) {
        std::cerr << "At most " << fit << (fit == 1 ? " printer" : " printers")
                  << " at once: the limit of open files leaves room for no more (" << free
                  << " free).\n";
    }
    return fit;
}

std::vector<std::string> LabelsOf(const FleetRequest& request) {
    std::vector<std::string> labels;
    for (const FleetPrinter& target : request.printers) {
        labels.push_back(target.label);
    }
    return labels;
}

// The run as the command's thread drives it: it starts sessions up to the bound, looks at them
// every poll, and ends each one that has reported.
class FleetRun {
  public:
    explicit FleetRun(const FleetRequest& request)
        : request_(request),
          printers_(request.printers.size()),
          prepared_(PrepareByModel(request)),
          progress_(LabelsOf(request), request.fileSize),
          parallel_(SessionBound(request)) {}

    bool Over() const { return ended_ >= printers_.size(); }
    // For the lines of printers still running when the program must end: how long they ran.
    void TimeRunning() {
        for (Printer& printer : printers_) {
            if (Running(printer)) {
                printer.seconds =
                    std::chrono::duration<double>(SteadyClock::now() - printer.startedAt).count();
            }
        }
    }
    bool cancelling() const { return cancelling_; }
    const std::vector<Printer>& printers() const { return printers_; }
    FleetProgress& progress() { return progress_; }

    // One look at the run: a Ctrl-C, new starts, ended sessions, the progress.
    void Poll() {
        if (Interrupted() && !cancelling_) {
            CancelAll();
        }
        while (!cancelling_ && running_ < parallel_ && next_ < printers_.size()) {
            Start(request_, *prepared_[next_], next_, printers_[next_]);
            progress_.Started(next_);
            ++next_;
            ++running_;
        }
        for (std::size_t i = 0; i < printers_.size(); ++i) {
            if (printers_[i].run) {
                Look(i);
            }
        }
        if (cancelling_ && running_ == 0) {
            EndWaiting();
        }
        progress_.Draw();
    }

  private:
    void CancelAll() {
        cancelling_ = true;
        for (Printer& printer : printers_) {
            if (printer.run) {
                printer.run->session->cancelRequested = 1;
            }
        }
        progress_.Note("Cancelling...");
    }

    // Shows a running printer's progress, and ends it once its session has reported.
    void Look(std::size_t i) {
        Printer& printer = printers_[i];
        progress_.Percent(i, printer.run->session->percent.load());
        if (printer.run->session->reportedResult.load() == 0) {
            return;
        }
        const EndedDownload ended = EndDownload(*printer.run);
        ReportHistoryFailure(ended.appended);
        printer.outcome = ended.outcome;
        printer.seconds =
            std::chrono::duration<double>(SteadyClock::now() - printer.startedAt).count();
        printer.run.reset();
        printer.ended = true;
        progress_.Ended(i, LineText(request_, i, printer), Completed(printer), printer.seconds);
        --running_;
        ++ended_;
    }

    // After a cancel, the waiting ones never start.
    void EndWaiting() {
        for (std::size_t i = 0; i < printers_.size(); ++i) {
            if (!printers_[i].ended) {
                printers_[i].ended = true;
                progress_.Ended(i, LineText(request_, i, printers_[i]), false, 0);
                ++ended_;
            }
        }
    }

    const FleetRequest& request_;
    std::vector<Printer> printers_;
    std::vector<std::shared_ptr<const DownloadFile>> prepared_;
    FleetProgress progress_;
    const std::size_t parallel_;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
    std::size_t ended_ = 0;
    bool cancelling_ = false;
};

}  // namespace

int RunFleetDownload(const FleetRequest& request) {
    CatchInterrupts(/*reportsAtEnd=*/true);
    FleetRun run(request);
    for (;;) {
        run.Poll();
        if (run.Over()) {
            break;
        }
        if (MustEndNow()) {
            // Every line all the same: the results known, "unknown" for the sessions running.
            run.TimeRunning();
            run.progress().Close();
            PrintSummary(request, run.printers());
            EndAfterResults();
        }
        std::this_thread::sleep_for(kPoll);
    }
    // The live lines go before the summary takes their place, so each printer's outcome
    // shows once.
    run.progress().Close();
    PrintSummary(request, run.printers());
    if (run.cancelling()) {
        return kExitInterrupted;
    }
    const bool all = std::all_of(run.printers().begin(), run.printers().end(), Completed);
    return all ? kExitOk : kExitFailed;
}

}  // namespace glyphon::cli
