// SPDX-License-Identifier: Apache-2.0
// glyphon-cli build: makes a download file from fonts bound to slots, the way the Select Files
// dialog does: it runs a FileBuildJob and polls its status and progress.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/download_request.h"
#include "app/download_slots.h"
#include "app/history.h"
#include "app/settings_cause.h"
#include "builder/download_file.h"
#include "builder/file_build_job.h"
#include "builder/font_reader.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/history_command.h"
#include "cli/progress_bar.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/replace_target.h"
#include "protocol/prepared_download.h"
#include "protocol/session_plan.h"
#include "res/string_table.h"
#include "types/result_code.h"
#include "types/size_text.h"

namespace glyphon::cli {
namespace {

// The job is polled like the dialog polls it, but at a period that grows with the build's age
// (a twentieth of it, 1 to 50 ms): a short build is not kept waiting for a tick, a long one is
// not polled needlessly often.
constexpr std::chrono::milliseconds kMinPoll{1};
constexpr std::chrono::milliseconds kMaxPoll{50};
constexpr const char* kListError = "List Error, Please confirm the file list.";

struct BuildOptions {
    int32_t unitKB = 0;
    std::string printerModel;  // given: the unit and the block limit come from its settings
    std::string iniPath;
    int32_t blockLimit = -1;  // below 0: no limit (a bare --unit)
    bool unitGiven = false;
    std::string output;
    std::vector<std::string> slots;  // "N=FONT"
    bool raw = false;                // any file is packed, font or not
};

bool Refuse(const std::string& message) {
    std::cerr << "glyphon-cli build: " << message << "\n";
    return false;
}

// Slot numbers are 1 to 25, written with or without a leading zero.
bool ParseSlotNumber(const std::string& text, int& slot) {
    if (text.empty() || text.size() > 2) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), slot);
    return error == std::errc{} && end == text.data() + text.size() && slot >= 1 &&
           slot <= kSlotCount;
}

// "%02d" of a slot number.
std::string SlotNumberText(int slot) {
    return (slot < 10 ? "0" : "") + std::to_string(slot);
}

// The font must be a readable, non-empty regular file; its size goes into the total.
bool CheckFont(const std::string& path, int64_t& size) {
    FileHandle font;
    if (!OpenInputFile(path, font, size)) {
        if (errno == EINVAL) {
            return Refuse("font \"" + path + "\" is not a regular file");
        }
        return Refuse("cannot open font file \"" + path + "\": " + std::strerror(errno));
    }
    if (size == 0) {
        return Refuse("font file \"" + path + "\" is empty");
    }
    return true;
}

// Turns the options into 25 slot paths and the font total, or explains on stderr what is wrong.
// With --printer: the unit and the block limit of that model from the settings file.
bool ReadPrinterUnit(BuildOptions& options) {
    if (options.printerModel.empty()) {
        if (!options.unitGiven) {
            return Refuse("--unit or --printer must tell the block size");
        }
        return true;
    }
    const std::optional<std::string> found = SettingsPathFor(options.iniPath);
    if (!found) {
        return false;
    }
    const std::string& path = *found;
    if (!CheckPrinterModel(path, options.printerModel)) {
        return false;
    }
    options.unitKB = GetProfileInt(path, options.printerModel, "Unit", 0);
    if (options.unitKB < 1) {
        AppSettings settings = StartSettings(path);
        settings.printerModel = options.printerModel;
        std::cerr << kSettingsErrorText << "\n("
                  << DownloadRefusalCause(DownloadRefusal::NoUnit, settings, 0) << ")\n";
        return false;
    }
    options.blockLimit = GetProfileInt(path, options.printerModel, "WCB_0", kDefaultBlockLimit);
    return true;
}

// The download file can only take the place of a regular file (through its links) or be a new
// name in an existing folder. Anything else (a folder, a device, a FIFO, a missing folder) is
// refused here, before any font is read, rather than when the file is written.
bool CheckOutput(const std::string& output) {
    std::string target;
    if (!ResolveReplaceTarget(output, target)) {
        return Refuse("--output \"" + output +
                      "\" is not a regular file (a folder, a device or a FIFO, or links that "
                      "loop): give the path of a download file to write");
    }
    if (StatusOfPath(target).kind == FileKind::Regular) {
        return true;
    }
    const std::string folder = FolderOf(target);
    if (StatusOfPath(folder.empty() ? "." : folder).kind != FileKind::Folder) {
        return Refuse("--output \"" + output + "\": there is no folder " + folder +
                      " to write it in");
    }
    if (FileNameOf(target).empty()) {
        return Refuse("--output \"" + output + "\" names a folder, not a download file");
    }
    return true;
}

bool CheckOptions(const BuildOptions& options, std::vector<std::string>& slotPaths,
                  int64_t& totalFontBytes) {
    if (options.unitKB < 1) {
        return Refuse("--unit must be at least 1 (KB), not " + std::to_string(options.unitKB));
    }
    if (options.output.empty()) {
        return Refuse("--output must name the download file to write");
    }
    if (options.slots.empty()) {
        // As the window offers no Make File for an empty list: a file of no font is no use.
        return Refuse("no --slot given: a download file needs at least one font (--slot N=FONT)");
    }
    if (!CheckOutput(options.output)) {
        return false;
    }
    slotPaths.assign(kSlotCount, std::string());
    totalFontBytes = 0;
    for (const std::string& binding : options.slots) {
        const size_t equals = binding.find('=');
        if (equals == std::string::npos) {
            return Refuse("--slot \"" + binding + "\" must have the form N=FONT, N from 1 to 25");
        }
        int slot = 0;
        if (!ParseSlotNumber(binding.substr(0, equals), slot)) {
            return Refuse("--slot \"" + binding + "\": the slot must be a number from 1 to 25");
        }
        const std::string font = binding.substr(equals + 1);
        if (font.empty()) {
            return Refuse("--slot \"" + binding + "\" names no font file");
        }
        if (!slotPaths[slot - 1].empty()) {
            return Refuse("slot " + std::to_string(slot) + " is given more than once");
        }
        int64_t size = 0;
        if (!CheckFont(font, size)) {
            return false;
        }
        if (!options.raw) {
            // Only a TrueType font may take a slot: the printer keeps anything else in flash
            // that only an allocation (which erases everything) frees again.
            const FontFacts facts = ReadFontFile(font);
            if (!facts.IsTrueType()) {
                return Refuse("slot " + SlotNumberText(slot) + ": " + font + " is " + facts.reason);
            }
        }
        // Checked before adding: sparse fonts can claim sizes that sum past 64 bits.
        if (size > kMaxDownloadFileBytes - totalFontBytes) {
            return Refuse(
                "the fonts add up to more than a download file can hold; a download "
                "file must stay below 2 GiB");
        }
        slotPaths[slot - 1] = font;
        totalFontBytes += size;
    }
    if (const int32_t slot = SlotHoldingOutput(options.output, slotPaths); slot != 0) {
        return Refuse("--output \"" + options.output + "\" is the font of slot " +
                      std::to_string(slot) + ": the download file would replace it");
    }
    const int64_t fileLength = DownloadFileLength(totalFontBytes, BlockSizeBytes(options.unitKB));
    if (fileLength > kMaxDownloadFileBytes) {
        return Refuse("the download file would be " + std::to_string(fileLength) +
                      " bytes; a download file must stay below 2 GiB");
    }
    return true;
}

int Percent(int64_t written, int64_t total) {
    return total > 0 ? static_cast<int>(written * 100 / total) : 0;
}

void PrintSummary(const BuildOptions& options, const std::vector<std::string>& slotPaths,
                  int64_t totalFontBytes) {
    std::string used;
    for (int32_t k = 0; k < kSlotCount; ++k) {
        if (!slotPaths[k].empty()) {
            used += (k < 9 ? " 0" : " ") + std::to_string(k + 1);
        }
    }
    const int64_t withTable = totalFontBytes + kOffsetTableBytes;
    const int64_t fileLength = DownloadFileLength(totalFontBytes, BlockSizeBytes(options.unitKB));
    std::cout << "Output: " << options.output << "\n"
              << "Slots:" << (used.empty() ? " none" : used) << "\n"
              << "Total size: " << FormatSize(withTable) << "\n"
              << "Total blocks: " << BlockCount(withTable, options.unitKB) << " of "
              << options.unitKB << " KB (" << fileLength << " bytes)\n";
}

// How a build's job ended.
struct BuildEnd {
    int32_t status = kResultRunning;
    int64_t written = 0;
    bool cancelled = false;
};

// Runs the job with a progress bar until it ends. Ctrl-C asks the job to cancel instead of
// ending the process, so that the temporary file is removed and an earlier file kept.
BuildEnd RunBuildJob(const BuildOptions& options, const std::vector<std::string>& slotPaths,
                     int64_t totalFontBytes) {
    CatchInterrupts();
    BuildEnd end;
    auto job = std::make_unique<FileBuildJob>(options.unitKB);
    ProgressBar bar("Building");
    const auto started = std::chrono::steady_clock::now();
    job->Start(options.output, slotPaths);
    for (;;) {
        end.status = job->status.load();
        end.written = job->bytesWritten.load();
        bar.Update(Percent(end.written, totalFontBytes),
                   FormatProgress(end.written, totalFontBytes));
        if (end.status != kResultRunning) {
            break;
        }
        if (Interrupted()) {
            job->cancelRequested.store(1);
        }
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::this_thread::sleep_for(std::clamp(age / 20, kMinPoll, kMaxPoll));
    }
    bar.Finish();
    end.written = job->bytesWritten.load();
    end.cancelled = job->cancelRequested.load() != 0;
    return end;  // the job joins its worker here
}

// The outcome's lines; the exit code.
int ReportBuild(const BuildOptions& options, const std::vector<std::string>& slotPaths,
                int64_t totalFontBytes, const BuildEnd& end) {
    if (end.status == kResultCompleted && end.cancelled) {
        std::cerr << "glyphon-cli build: cancelled; " << options.output
                  << " is as it was before the build\n";
        return kExitInterrupted;
    }
    if (end.status == kResultCompleted && end.written == totalFontBytes) {
        PrintSummary(options, slotPaths, totalFontBytes);
        // Which font went into which slot, so that a download of this file can say so.
        ReportHistoryFailure(
            RecordBuild(kProgramCli, options.printerModel, options.output, slotPaths));
        std::cout << LoadResourceString(kStrCompleted) << std::endl;
        return kExitOk;
    }
    if (end.status == kResultCompleted) {
        std::cerr << "glyphon-cli build: the fonts changed size while the file was made\n";
        std::cout << kListError << std::endl;
        return kExitFailed;
    }
    if (end.status == kResultFontFileError) {
        std::cerr << "glyphon-cli build: a font file could not be opened or measured\n";
    } else {
        std::cerr << "glyphon-cli build: writing " << options.output
                  << " failed (a file, memory or thread failure, or a font that changed)\n";
    }
    std::cout << LoadResourceString(kStrSystemError) << std::endl;
    return kExitFailed;
}

int RunBuild(BuildOptions options) {
    std::vector<std::string> slotPaths;
    int64_t totalFontBytes = 0;
    if (!ReadPrinterUnit(options) || !CheckOptions(options, slotPaths, totalFontBytes)) {
        return kExitBadArguments;
    }
    // A file the printer would refuse for its blocks is not made at all.
    const int64_t fileLength = DownloadFileLength(totalFontBytes, BlockSizeBytes(options.unitKB));
    if (options.blockLimit >= 0 &&
        HasTooManyBlocks(fileLength, options.unitKB, options.blockLimit)) {
        std::cout << FailureLine(LoadResourceString(kStrSendBlockTooBig),
                                 TooManyBlocksCause(fileLength, options.unitKB,
                                                    options.printerModel, options.blockLimit))
                  << std::endl;
        return kExitBadArguments;
    }
    if (options.raw) {
        std::cerr << "glyphon-cli build: --raw: the files are packed as they are, fonts or not\n";
    }
    const BuildEnd end = RunBuildJob(options, slotPaths, totalFontBytes);
    return ReportBuild(options, slotPaths, totalFontBytes, end);
}

}  // namespace

void AddBuildCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<BuildOptions>();
    CLI::App* build = app.add_subcommand("build", "Make a download file (.zef) from fonts");
    build->footer(
        "Examples:\n"
        "  glyphon-cli build --printer LX-200 --output fonts.zef --slot 1=Sans.ttf "
        "--slot 2=Serif.ttf\n"
        "  glyphon-cli build --unit 128 --output big.zef --slot 01=Sans.ttf --slot 25=Serif.ttf\n"
        "With --printer the block size is the model's \"Unit\" in the settings file, and a file\n"
        "the model cannot take is refused before anything is written, e.g.\n"
        "  Send Block is too big !! (34 blocks; LX-200 takes at most 30)\n"
        "Prints COMPLETED and exits 0, or prints SYSTEM ERROR and exits 1; refused arguments\n"
        "exit 2 before anything is written. Each slot takes a TrueType font only, unless --raw.");
    CLI::Option* unit =
        build->add_option("--unit", options->unitKB, "Printer block size in KB (its \"Unit\")");
    build
        ->add_option("--printer", options->printerModel,
                     "Printer model listed in the settings: its block size and block limit")
        ->excludes(unit);
    build->add_option("--ini", options->iniPath, "Settings file, for --printer");
    build->add_option("--output", options->output, "Download file to write")->required();
    build->add_option("--slot", options->slots, "Font for a slot, N=FONT.ttf with N from 1 to 25")
        ->type_name("N=FONT");
    build->add_flag("--raw", options->raw,
                    "Pack the files as they are, without checking that they are TrueType fonts");
    build->callback([options, unit, &exitCode] {
        options->unitGiven = unit->count() > 0;
        exitCode = RunBuild(*options);
    });
}

}  // namespace glyphon::cli
