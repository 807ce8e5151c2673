// SPDX-License-Identifier: Apache-2.0
// glyphon-cli download: the main window's Download... for one printer model and device.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/download_request.h"
#include "app/download_run.h"
#include "app/main_dialog_logic.h"
#include "app/settings_cause.h"
#include "builder/download_layout.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/endpoint_list.h"
#include "cli/fleet_download.h"
#include "cli/history_command.h"
#include "cli/progress_bar.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "types/result_code.h"
#include "types/size_text.h"

namespace glyphon::cli {
namespace {

// Short enough that the command ends soon after the session does; the window polls every 200 ms.
constexpr std::chrono::milliseconds kPoll{50};

// The printers of one download command: --endpoint as often as given, --endpoints FILE.
struct FleetOptions {
    std::vector<std::string> endpoints;
    std::string endpointsFile;
    int parallel = kDefaultParallel;
    bool json = false;
};

// A file without a download file's layout would sit in the printer's flash as fonts it cannot
// use, until an allocation erases everything. Prints the reason; true when the layout is sound.
bool CheckLayout(const std::string& filePath) {
    FileHandle file;
    int64_t size = 0;
    if (!OpenInputFile(filePath, file, size)) {
        return true;  // the file checks below report it
    }
    const DownloadLayout layout = ReadDownloadLayout(FontSource::FileRegion(file.fd(), 0, size));
    if (!layout.Sound()) {
        std::cerr << "glyphon-cli download: " << filePath
                  << " is not a download file: " << layout.problem
                  << "\n(--raw sends it as it is)\n";
    }
    return layout.Sound();
}

// Why the settings cannot make a plan for a model, as the window says it, with the reason.
void ReportRefusal(DownloadRefusal refusal, const AppSettings& settings, int64_t fileSize) {
    if (refusal == DownloadRefusal::None) {
        return;
    }
    std::cerr << (refusal == DownloadRefusal::FileError ? kFileErrorText : kSettingsErrorText)
              << "\n(" << DownloadRefusalCause(refusal, settings, fileSize) << ")\n";
}

// The model of each printer, checked against the settings file: a line's own model, else
// --printer. Prints the reason and returns nothing when one has none or an unknown one.
std::optional<std::vector<std::string>> ModelsOf(const std::vector<PrinterEntry>& entries,
                                                 const std::string& defaultModel,
                                                 const std::string& settingsPath) {
    const std::vector<std::string> listed = ReadPrinterList(settingsPath);
    std::vector<std::string> models;
    for (const PrinterEntry& entry : entries) {
        const std::string& model = entry.model.empty() ? defaultModel : entry.model;
        if (model.empty()) {
            std::cerr << (entry.origin.empty() ? "No" : entry.origin + ": no")
                      << " printer model for " << entry.Label()
                      << ": give --printer MODEL, or the model after the endpoint on its line.\n";
            return std::nullopt;
        }
        if (!entry.model.empty() &&
            std::find(listed.begin(), listed.end(), model) == listed.end()) {
            std::cerr << entry.origin << ": unknown printer model \"" << model << "\". "
                      << settingsPath << " lists:";
            for (const std::string& name : listed) {
                std::cerr << " \"" << name << "\"";
            }
            std::cerr << "\n";
            return std::nullopt;
        }
        models.push_back(model);
    }
    return models;
}

// The model of each printer given, after the checks that need no settings file: several
// printers only on the network, a model for each. With printers given, the first stands for
// them in the checks of the settings and the device (each gets its own later): `options` takes
// its endpoint, and its model when --printer names none. Prints the reason and returns nothing
// on a refusal.
std::optional<std::vector<std::string>> ChooseModels(PrinterOptions& options,
                                                     const std::vector<PrinterEntry>& entries) {
    if (entries.size() > 1 && !IsNetworkDevice(options.deviceName)) {
        std::cerr << "Several printers are reached over the network only: use --device LAN.\n";
        return std::nullopt;
    }
    const std::string defaultModel = options.printerModel;
    if (entries.empty() && defaultModel.empty()) {
        std::cerr << "--printer is required: give the printer model listed in the settings "
                     "file.\n";
        return std::nullopt;
    }
    if (entries.empty()) {
        return std::vector<std::string>{defaultModel};
    }
    const std::optional<std::string> settingsPath = SettingsPathFor(options.iniPath);
    if (!settingsPath) {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> models = ModelsOf(entries, defaultModel, *settingsPath);
    if (models) {
        options.endpoint = entries.front().endpoint;
        if (options.printerModel.empty()) {
            options.printerModel = models->front();
        }
    }
    return models;
}

using ModelPlans = std::map<std::string, std::pair<AppSettings, SessionPlan>>;

// The printer's settings and plan, made from its model's section of the settings file: read
// once per model into `planned`, since a site's printers mostly share a few models and each read
// is a whole pass over the file. False after saying why the settings make no plan.
bool PlanModel(const AppSettings& loaded, const std::string& model, int64_t fileSize,
               const PrinterEntry* entry, ModelPlans& planned, FleetPrinter& printer) {
    DownloadRefusal refusal = DownloadRefusal::None;
    if (const auto known = planned.find(model); known != planned.end()) {
        printer.settings = known->second.first;
        printer.plan = known->second.second;
    } else {
        printer.settings = loaded;
        printer.settings.printerModel = model;
        refusal = PrepareDownload(printer.settings, fileSize, printer.plan);
        planned.emplace(model, std::make_pair(printer.settings, printer.plan));
    }
    if (refusal == DownloadRefusal::None) {
        return true;
    }
    if (entry != nullptr && !entry->origin.empty()) {
        std::cerr << entry->origin << ": " << entry->Label() << ":\n";
    }
    ReportRefusal(refusal, printer.settings, fileSize);
    return false;
}

// Where the printer is and how the lines name it. A printer of a file's line that would refuse
// the file for its blocks is refused here, naming its line, rather than after the others have
// got the file: false then, after saying so.
bool PlacePrinter(const AppSettings& loaded, const PrinterEntry* entry, const std::string& model,
                  const std::string& filePath, int64_t fileSize, FleetPrinter& printer) {
    const bool network = IsNetworkDevice(loaded.deviceName);
    if (entry == nullptr || !network) {
        printer.endpoint = network ? loaded.networkEndpoint : loaded.deviceName;
        printer.label = printer.endpoint;
        return true;
    }
    printer.endpoint = entry->endpoint;
    printer.name = entry->name;
    printer.label = entry->Label();
    printer.settings.networkEndpoint = entry->endpoint;
    printer.plan.target.settingsText = entry->endpoint;
    if (!entry->origin.empty() &&
        HasTooManyBlocks(fileSize, printer.plan.unitKB, printer.plan.blockLimit)) {
        std::cerr << entry->origin << ": " << filePath << " is too big for " << entry->Label()
                  << " ("
                  << TooManyBlocksCause(fileSize, printer.plan.unitKB, model,
                                        printer.plan.blockLimit)
                  << ").\n";
        return false;
    }
    return true;
}

// A plan per printer (one when no printer was given), each from its own model. Nothing when
// one is refused, after saying why.
std::optional<std::vector<FleetPrinter>> PlanPrinters(const AppSettings& loaded,
                                                      const std::vector<PrinterEntry>& entries,
                                                      const std::vector<std::string>& models,
                                                      const std::string& filePath,
                                                      int64_t fileSize) {
    std::vector<FleetPrinter> printers;
    ModelPlans planned;
    const std::size_t count = std::max<std::size_t>(entries.size(), 1);
    for (std::size_t i = 0; i < count; ++i) {
        const PrinterEntry* entry = i < entries.size() ? &entries[i] : nullptr;
        FleetPrinter printer;
        if (!PlanModel(loaded, models[i], fileSize, entry, planned, printer) ||
            !PlacePrinter(loaded, entry, models[i], filePath, fileSize, printer)) {
            return std::nullopt;
        }
        printers.push_back(std::move(printer));
    }
    return printers;
}

// Shows the progress of a session that runs on the program's event loop, from this thread,
// until it reports; the first Ctrl-C cancels it.
void WatchSession(DownloadSession& session, int64_t fileSize) {
    ProgressBar bar("download");
    bool cancelAsked = false;
    while (session.reportedResult.load() == 0) {
        if (MustEndNow()) {
            // The result is not known yet; the line says how far the download got.
            bar.Finish();
            std::cout << FailureLine(kUnknownResultText, UnfinishedCause(session.stage.load()))
                      << std::endl;
            EndAfterResults();
        }
        if (Interrupted() && !cancelAsked) {
            session.cancelRequested = 1;
            cancelAsked = true;
            std::cerr << "\nCancelling...\n";
        }
        const int32_t percent = session.percent.load();
        bar.Update(percent, FormatProgress(PercentOf(fileSize, percent), fileSize));
        std::this_thread::sleep_for(kPoll);
    }
    const int32_t percent = session.percent.load();
    bar.Update(percent, FormatProgress(PercentOf(fileSize, percent), fileSize));
    bar.Finish();
}

// The download to one printer, with a progress bar and the outcome's line.
int DownloadToOne(const FleetPrinter& printer, const std::string& filePath, int64_t fileSize) {
    const AppSettings& settings = printer.settings;
    const SessionPlan& plan = printer.plan;
    CatchInterrupts(/*reportsAtEnd=*/true);
    const std::unique_ptr<RunningDownload> run =
        BeginDownload({kProgramCli, settings, plan, filePath, printer.name});
    WatchSession(*run->session, fileSize);
    const EndedDownload ended = EndDownload(*run);
    ReportHistoryFailure(ended.appended);
    const DownloadOutcome& outcome = ended.outcome;
    if (outcome.cancelled) {
        // No result message, as in the main window; but a cancel that came too late to keep
        // the file from the printer, or that left it waiting for the rest, says so.
        std::cerr << OutcomeText(outcome) << "\n";
        return kExitInterrupted;
    }
    const std::string cause =
        outcome.result == kResultTooManyBlocks
            ? TooManyBlocksCause(fileSize, plan.unitKB, settings.printerModel, plan.blockLimit)
            : OutcomeCause(outcome);
    std::cout << FailureLine(OutcomeText(outcome), cause) << std::endl;
    return outcome.Completed() ? kExitOk : kExitFailed;
}

int RunDownload(PrinterOptions options, const FleetOptions& fleet, const std::string& filePath,
                bool raw) {
    // Every endpoint, name and model is checked before anything is sent to any printer.
    const std::optional<std::vector<PrinterEntry>> entries =
        CollectEndpoints(fleet.endpoints, fleet.endpointsFile);
    if (!entries) {
        return kExitBadArguments;
    }
    const std::optional<std::vector<std::string>> models = ChooseModels(options, *entries);
    if (!models) {
        return kExitBadArguments;
    }
    const std::optional<AppSettings> loaded = LoadSettings(options, /*needPrinter=*/true);
    if (!loaded) {
        return kExitBadArguments;
    }
    const std::optional<FileInfo> info = QueryFileInfo(filePath);
    if (!info) {
        std::cerr << kFileErrorText << "\n(cannot read " << filePath << ")\n";
        return kExitBadArguments;
    }
    std::optional<std::vector<FleetPrinter>> printers =
        PlanPrinters(*loaded, *entries, *models, filePath, info->size);
    if (!printers || (!raw && !CheckLayout(filePath))) {
        return kExitBadArguments;
    }
    // A printer named in an endpoints file gets its line with its name, as in a fleet of two.
    if (printers->size() > 1 || fleet.json || !printers->front().name.empty()) {
        FleetRequest request;
        request.filePath = filePath;
        request.fileSize = info->size;
        request.printers = std::move(*printers);
        request.parallel = fleet.parallel;
        request.json = fleet.json;
        return RunFleetDownload(request);
    }
    return DownloadToOne(printers->front(), filePath, info->size);
}

}  // namespace

void AddDownloadCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<PrinterOptions>();
    auto fleet = std::make_shared<FleetOptions>();
    auto filePath = std::make_shared<std::string>();
    CLI::App* command =
        app.add_subcommand("download", "Send a download file into a printer's flash memory");
    command->footer(
        "Examples:\n"
        "  glyphon-cli download --printer LX-200 --device LAN --endpoint 192.0.2.10,9100 "
        "fonts.zef\n"
        "  glyphon-cli download --printer LX-200 --device LAN --endpoint 192.0.2.10,9100 \\\n"
        "      --endpoint 192.0.2.11,9100 --parallel 8 fonts.zef\n"
        "  glyphon-cli download --printer LX-200 --device LAN --endpoints site.txt --json "
        "fonts.zef\n"
        "  glyphon-cli download --printer LX-200 --device LAN --endpoints - fonts.zef < "
        "site.txt\n"
        "site.txt holds one printer a line: [NAME] ENDPOINT [MODEL], such as\n"
        "  dock-3  10.20.0.13,9100  LX-400\n"
        "ENDPOINT is A.B.C.D,PORT or socket://A.B.C.D[:PORT] (port 9100 when omitted); a line\n"
        "without a MODEL takes --printer's. Blank lines and # comments are skipped; '-' reads\n"
        "the list from standard input. Every line is checked before any printer is contacted.\n"
        "USB picks the one USB printer that \"glyphon-cli usb\" shows as picked; COM1 is\n"
        "/dev/ttyS0 unless $GLYPHON_DEVICE_COM1 or [Devices] in the settings file says otherwise.\n"
        "One printer: the last line is the result (COMPLETED, TIME OUT !, OPEN ERROR, ...),\n"
        "with its cause in brackets when known. A Ctrl-C after all data was sent says that\n"
        "the printer may have stored the file.\n"
        "Several printers: a line per printer (name or endpoint, result, seconds) and a count.\n"
        "Exit 0 only when every printer completed, 1 otherwise, 2 for refused arguments\n"
        "(nothing is sent then), 130 after Ctrl-C.");
    command->add_option("--ini", options->iniPath,
                        "Settings file (default: see glyphon-cli --help)");
    command->add_option("--printer", options->printerModel,
                        "Printer model listed in the settings; for LAN, the model of the "
                        "printers whose line names none");
    command
        ->add_option("--device", options->deviceName,
                     "USB, LAN, COM1, COM2 or LPT1 (see also: usb)")
        ->required();
    command
        ->add_option("--endpoint", fleet->endpoints,
                     "Printer address for LAN: A.B.C.D,PORT or socket://A.B.C.D:PORT; give it "
                     "again for more printers")
        ->allow_extra_args(false)
        ->take_all();
    command->add_option("--endpoints", fleet->endpointsFile,
                        "File of printers for LAN ('-': standard input), one "
                        "[NAME] A.B.C.D,PORT [MODEL] a line, # comments");
    command->add_option("--parallel", fleet->parallel, "How many printers at once (default 16)")
        ->check(CLI::Range(1, 1024));
    command->add_flag("--json", fleet->json, "One JSON object per printer instead of text lines");
    auto raw = std::make_shared<bool>(false);
    command->add_flag("--raw", *raw,
                      "Send the file as it is, without checking that it is a download file");
    command->add_option("file", *filePath, "The download file (.zef)")->required();
    command->callback([options, fleet, filePath, raw, &exitCode] {
        exitCode = RunDownload(*options, *fleet, *filePath, *raw);
    });
}

}  // namespace glyphon::cli
