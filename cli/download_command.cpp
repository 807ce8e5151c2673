// glyphon-cli download: the main window's Download... for one printer model and device.
#include <iostream>

#include "app/download_request.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/progress_bar.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "protocol/download_session.h"
#include "res/string_table.h"
#include "types/size_text.h"

namespace glyphon::cli {
namespace {

// Short enough that the command ends soon after the session does; the window polls every 200 ms.
constexpr uint32_t kPollMs = 50;

int RunDownload(const PrinterOptions& options, const std::string& filePath) {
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

    CatchInterrupts();
    DownloadSession session(settings.frameCodes);
    session.Start(filePath, plan);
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

    const int32_t result = session.reportedResult.load();
    const bool cancelled = session.cancelRequested.load() != 0;
    if (cancelled) {
        std::cerr << "Download cancelled.\n";  // no result message, as in the main window
        return kExitInterrupted;
    }
    std::cout << LoadResourceString(MessageIdForResult(result, false)) << std::endl;
    return result == 56 ? kExitOk : kExitFailed;
}

}  // namespace

void AddDownloadCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<PrinterOptions>();
    auto filePath = std::make_shared<std::string>();
    CLI::App* command =
        app.add_subcommand("download", "Send a download file into a printer's flash memory");
    command->add_option("--ini", options->iniPath, "Settings file (default: beside the program)");
    command->add_option("--printer", options->printerModel, "Printer model listed in the settings")
        ->required();
    command->add_option("--device", options->deviceName, "USB, LAN, COM1, COM2 or LPT1")
        ->required();
    command->add_option("--endpoint", options->endpoint, "Printer address for LAN: A.B.C.D,PORT");
    command->add_option("file", *filePath, "The download file (.zef)")->required();
    command->callback(
        [options, filePath, &exitCode] { exitCode = RunDownload(*options, *filePath); });
}

}  // namespace glyphon::cli
