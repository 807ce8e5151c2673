// glyphon-cli download: the main window's Download... for one printer model and device.
#include <iostream>

#include "app/download_request.h"
#include "app/main_dialog_logic.h"
#include "builder/download_layout.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/endpoint_list.h"
#include "cli/fleet_download.h"
#include "cli/history_command.h"
#include "cli/progress_bar.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "protocol/download_session.h"
#include "types/result_code.h"
#include "types/size_text.h"

namespace glyphon::cli {
namespace {

// Short enough that the command ends soon after the session does; the window polls every 200 ms.
constexpr uint32_t kPollMs = 50;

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

int RunDownload(PrinterOptions options, const FleetOptions& fleet, const std::string& filePath,
                bool raw) {
    // Every endpoint is checked before anything is sent to any printer.
    const std::optional<std::vector<std::string>> endpoints =
        CollectEndpoints(fleet.endpoints, fleet.endpointsFile);
    if (!endpoints) {
        return kExitBadArguments;
    }
    if (endpoints->size() > 1 && options.deviceName != "LAN") {
        std::cerr << "Several printers are reached over the network only: use --device LAN.\n";
        return kExitBadArguments;
    }
    // With several, each printer gets its own later; the first stands for them in the checks.
    if (!endpoints->empty()) {
        options.endpoint = endpoints->front();
    }
    std::optional<AppSettings> loaded = LoadSettings(options, /*needPrinter=*/true);
    if (!loaded) {
        return kExitBadArguments;
    }
    AppSettings& settings = *loaded;
    const std::optional<FileInfo> info = QueryFileInfo(filePath);
    if (!info) {
        std::cerr << kFileErrorText << "\n(cannot read " << filePath << ")\n";
        return kExitBadArguments;
    }
    SessionPlan plan;
    switch (PrepareDownload(settings, info->size, plan)) {
        case DownloadRefusal::NoUnit:
            std::cerr << kSettingsErrorText << "\n(\"Unit\" of " << settings.printerModel
                      << " is missing or below 1)\n";
            return kExitBadArguments;
        case DownloadRefusal::FileError:
            std::cerr << kFileErrorText << "\n";
            return kExitBadArguments;
        case DownloadRefusal::SettingsError:
            std::cerr << kSettingsErrorText << "\n(\"Head\" or \"Timeout\" of "
                      << settings.printerModel << " is missing or 0)\n";
            return kExitBadArguments;
        case DownloadRefusal::None:
            break;
    }
    if (!raw && !CheckLayout(filePath)) {
        return kExitBadArguments;
    }

    if (endpoints->size() > 1 || fleet.json) {
        FleetRequest request;
        request.settings = settings;
        request.plan = plan;
        request.filePath = filePath;
        request.fileSize = info->size;
        request.endpoints = *endpoints;
        if (request.endpoints.empty()) {
            request.endpoints.push_back(settings.deviceName == "LAN" ? settings.networkEndpoint
                                                                     : settings.deviceName);
        }
        request.parallel = fleet.parallel;
        request.json = fleet.json;
        return RunFleetDownload(request);
    }

    CatchInterrupts();
    DownloadSession session(settings.frameCodes);
    // Read here, so that the record's hash is of the very bytes sent; a refusal is the session's.
    int32_t refusal = 0;
    auto prepared = ReadDownloadFile(settings.frameCodes, filePath, plan, refusal);
    HistoryDraft history =
        HistoryDraft::Download(kProgramCli, settings, plan, filePath, info->size, prepared);
    if (prepared) {
        session.Start(std::move(prepared), plan);
    } else {
        session.Start(filePath, plan);
    }
    ProgressBar bar("download");
    bool cancelAsked = false;
    while (session.reportedResult.load() == 0) {
        if (Interrupted() && !cancelAsked) {
            session.cancelRequested = 1;
            cancelAsked = true;
            std::cerr << "\nCancelling...\n";
        }
        const int32_t percent = session.percent.load();
        bar.Update(percent, FormatProgress(PercentOf(info->size, percent), info->size));
        SystemClock().Sleep(kPollMs);
    }
    const int32_t percent = session.percent.load();
    bar.Update(percent, FormatProgress(PercentOf(info->size, percent), info->size));
    bar.Finish();

    const DownloadOutcome outcome = OutcomeOf(session);
    RecordHistory(history, outcome.result, outcome.cancelled, outcome.DataSent());
    if (outcome.cancelled) {
        // No result message, as in the main window; but a cancel that came too late to keep
        // the file from the printer says so.
        std::cerr << OutcomeText(outcome) << "\n";
        return kExitInterrupted;
    }
    const std::string cause =
        outcome.result == kResultTooManyBlocks
            ? TooManyBlocksCause(info->size, plan.unitKB, settings.printerModel, plan.blockLimit)
            : OutcomeCause(outcome);
    std::cout << FailureLine(OutcomeText(outcome), cause) << std::endl;
    return outcome.Completed() ? kExitOk : kExitFailed;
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
        "site.txt holds one A.B.C.D,PORT a line; blank lines and # comments are skipped.\n"
        "USB picks the one USB printer that \"glyphon-cli usb\" shows as picked; COM1 is\n"
        "/dev/ttyS0 unless $GLYPHON_DEVICE_COM1 or [Devices] in the settings file says otherwise.\n"
        "One printer: the last line is the result (COMPLETED, TIME OUT !, OPEN ERROR, ...),\n"
        "with its cause in brackets when known. A Ctrl-C after all data was sent says that\n"
        "the printer may have stored the file.\n"
        "Several printers: a line per printer (endpoint, result, seconds) and a count.\n"
        "Exit 0 only when every printer completed, 1 otherwise, 2 for refused arguments\n"
        "(nothing is sent then), 130 after Ctrl-C.");
    command->add_option("--ini", options->iniPath,
                        "Settings file (default: see glyphon-cli --help)");
    command->add_option("--printer", options->printerModel, "Printer model listed in the settings")
        ->required();
    command
        ->add_option("--device", options->deviceName,
                     "USB, LAN, COM1, COM2 or LPT1 (see also: usb)")
        ->required();
    command
        ->add_option("--endpoint", fleet->endpoints,
                     "Printer address for LAN: A.B.C.D,PORT; give it again for more printers")
        ->allow_extra_args(false)
        ->take_all();
    command->add_option("--endpoints", fleet->endpointsFile,
                        "File of printer addresses for LAN, one A.B.C.D,PORT a line, # comments");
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
