// SPDX-License-Identifier: Apache-2.0
// glyphon-cli allocate: the Change Blocks dialog's Allocate... for one set of choices.
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/allocation_run.h"
#include "app/download_request.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/history_command.h"
#include "cli/json_text.h"
#include "protocol/block_allocation.h"
#include "protocol/frames.h"
#include "res/string_table.h"
#include "types/result_code.h"

namespace glyphon::cli {
namespace {

// Checks the choices for dividing a printer's flash memory, sends the resulting command and
// reports the outcome as a line or a JSON object. RunAllocate takes the steps in a fixed order:
// confirmation, settings, Kanji eject, limits, block counts, and only then the send, so a refused
// argument reaches no printer. SendAllocation starts the run and polls its result at this period,
// passing an interrupt on as a cancel request. AddAllocateCommand fills the options that the whole
// path reads and hands the exit code back through a reference.
constexpr std::chrono::milliseconds kPoll{20};

// The two optional counts keep "not given" apart from 0, which CheckBlockChoices needs for models
// with two areas. The -1 of trueType lies below the accepted range, so it can't pass as a count.
struct AllocateOptions {
    PrinterOptions printer;
    std::string kanji = "None";
    int32_t trueType = -1;
    std::optional<int32_t> external;
    std::optional<int32_t> basic;
    bool confirmed = false;
    bool json = false;
};

// The outcome line: the text, or with --json an object that also holds the command sent.
void PrintOutcome(const AllocateOptions& options, const AppSettings& settings,
                  const std::string& text, const std::string& command) {
    // An empty command stands for "not sent": the JSON then holds "sent":false and "command":null.
    // The plain form prints the text alone.
    if (!options.json) {
        std::cout << text << std::endl;
        return;
    }
    std::cout << JsonPrinterStart(settings.deviceName, settings.networkEndpoint,
                                  IsNetworkDevice(settings.deviceName) ? settings.networkEndpoint
                                                                       : settings.deviceName)
              << ",\"sent\":" << (command.empty() ? "false" : "true")
              << ",\"command\":" << (command.empty() ? std::string("null") : JsonString(command))
              << ",\"text\":" << JsonString(text) << "}" << std::endl;
}

// Both ends are accepted: with a max of 30, 0 and 30 pass while -1 and 31 are refused. A max below
// 0 refuses every value, 0 included, and gets its own message because "choose 0 to -1" would make
// no sense.
bool InRange(const char* what, int32_t value, int32_t max) {
    if (value >= 0 && value <= max) {
        return true;
    }
    if (max < 0) {
        std::cerr << what << ": this printer model offers no choice.\n";
    } else {
        std::cerr << what << " " << value << " is not offered: choose 0 to " << max << ".\n";
    }
    return false;
}

// The index of the --kanji choice among the model's Kanji eject choices (by text or by number);
// prints what the model offers and returns nothing when it is not among them.
std::optional<int> KanjiChoice(const AllocateOptions& options, const AppSettings& settings) {
    const std::vector<std::string> kanjiItems =
        KanjiEjectChoices(settings.settingsPath, settings.printerModel);
    int kanji = -1;
    for (std::size_t i = 0; i < kanjiItems.size(); ++i) {
        // The text must match exactly, and a number must be written as std::to_string writes it:
        // "1" selects the second item, "01" selects nothing. The loop doesn't stop at a match, so
        // a later match would replace an earlier one.
        if (kanjiItems[i] == options.kanji || std::to_string(i) == options.kanji) {
            kanji = static_cast<int>(i);
        }
    }
    if (kanji >= 0) {
        return kanji;
    }
    std::cerr << "Kanji eject \"" << options.kanji << "\" is not offered for "
              << settings.printerModel << ":";
    for (const std::string& item : kanjiItems) {
        std::cerr << " \"" << item << "\"";
    }
    std::cerr << "\n";
    return std::nullopt;
}

// True when the block counts given are ones the model offers; else says why on stderr.
bool CheckBlockChoices(const AllocateOptions& options, const AppSettings& settings,
                       const AllocationLimits& limits, int32_t external, int32_t basic) {
    if (!InRange("TrueType font blocks", options.trueType, limits.trueTypeMax)) {
        return false;
    }
    // The && stops at the first count out of range, so one refusal prints one message.
    if (limits.fourAreas) {
        return InRange("External character blocks", external, limits.externalMax) &&
               InRange("Basic file blocks", basic, limits.basicMax);
    }
    // This tests whether the options were given, not their values, so even --external 0 is refused
    // for a model with two areas.
    if (options.external || options.basic) {
        std::cerr << settings.printerModel
                  << " has two areas: the blocks left after the TrueType fonts go to external "
                     "characters, so --external and --basic are not choices.\n";
        return false;
    }
    return true;
}

// The window's send: the open (bounded, and ended at once by Ctrl-C), one write, the close, on
// the program's event loop while this thread looks at the result, which it records.
// `cancelAsked` tells whether Ctrl-C asked for a cancel.
EndedAllocation SendAllocation(const AppSettings& settings, const std::string& commandText,
                               Bytes frame, bool& cancelAsked) {
    // The handlers must be in place before the send starts, or Ctrl-C during the open would end
    // the process instead of asking for a cancel.
    CatchInterrupts();
    const std::unique_ptr<RunningAllocation> run =
        BeginAllocation(kProgramCli, settings, commandText, std::move(frame));
    cancelAsked = false;
    while (run->send->result.load() == kResultRunning) {
        // The request is made once, and the loop then goes on until the send itself leaves
        // kResultRunning, because a cancel doesn't settle the result. The handlers' grace time of
        // 3 seconds limits this wait.
        if (Interrupted() && !cancelAsked) {
            run->send->cancelRequested = 1;
            cancelAsked = true;
        }
        std::this_thread::sleep_for(kPoll);
    }
    EndedAllocation ended = EndAllocation(*run);
    // A failed history entry is only reported; the result of the send stays as it is.
    ReportHistoryFailure(ended.appended);
    return ended;
}

int RunAllocate(const AllocateOptions& options) {
    if (!options.confirmed) {
        std::cerr << "This process will erase all data on the printer. Add --yes to go on.\n";
        return kExitBadArguments;
    }
    std::optional<AppSettings> loaded = LoadSettings(options.printer, /*needPrinter=*/true);
    if (!loaded) {
        return kExitBadArguments;
    }
    const AppSettings& settings = *loaded;
    // The choice comes before the limits because they are read for this Kanji index.
    const std::optional<int> kanji = KanjiChoice(options, settings);
    if (!kanji) {
        return kExitBadArguments;
    }
    const AllocationLimits limits =
        ReadAllocationLimits(settings.settingsPath, settings.printerModel, *kanji);
    // A count not given is taken as 0. On a model with two areas both are 0 past the check below,
    // since given ones are refused there.
    const int32_t external = options.external.value_or(0);
    const int32_t basic = options.basic.value_or(0);
    if (!CheckBlockChoices(options, settings, limits, external, basic)) {
        return kExitBadArguments;
    }

    // The same text goes into the frame, the run's record and the outcome line, so what is
    // reported is what was sent.
    const std::string text = AllocationText(limits, *kanji, options.trueType, external, basic);
    // Only offered device names get here, so the main window's rule applies.
    bool cancelAsked = false;
    const EndedAllocation ended = SendAllocation(
        settings, text, BuildAllocationFrame(settings.frameCodes, text), cancelAsked);
    const int32_t result = ended.result;
    // Why the port did not open, or why the send failed.
    const std::string& cause = result == kResultOpenFailed ? ended.openFailure : ended.failureCause;
    // A cancel counts only when the port did not open. If Ctrl-C came too late and the send
    // completed, the outcome below still says "Sent", since the printer has the command. This
    // message goes to stderr, with no JSON object even under --json.
    if (result == kResultOpenFailed && cancelAsked) {
        std::cerr << "Allocation cancelled: nothing was sent.\n";
        return kExitInterrupted;
    }
    if (result == kResultOpenFailed) {
        PrintOutcome(options, settings, FailureLine(LoadResourceString(kStrOpenError), cause), "");
        return kExitFailed;
    }
    // Any other result than completed ends here, whether or not a cancel was asked for.
    if (result != kResultCompleted) {
        PrintOutcome(options, settings, FailureLine(LoadResourceString(kStrHardError), cause), "");
        return kExitFailed;
    }
    // The blocks not given to an area belong to the last one: PC save with four areas, external
    // characters with two.
    const int64_t remainder = RemainingBlocks(limits, options.trueType, external, basic);
    PrintOutcome(options, settings,
                 "Sent " + text + " (" + (limits.fourAreas ? "PC save" : "external characters") +
                     ": " + std::to_string(remainder) + " of " +
                     std::to_string(limits.totalBlocks) + " blocks)",
                 text);
    return kExitOk;
}

}  // namespace

void AddAllocateCommand(CLI::App& app, int& exitCode) {
    // The callback runs during parsing, after this function has returned, so it shares ownership
    // of the options that the parser writes into. exitCode is held by reference and must outlive
    // the parse.
    auto options = std::make_shared<AllocateOptions>();
    CLI::App* command = app.add_subcommand(
        "allocate", "Divide a printer's flash memory into areas (erases the printer's data)");
    command->footer(
        "Examples:\n"
        "  glyphon-cli allocate --printer LX-600K --device LAN --endpoint 192.0.2.10,9100 \\\n"
        "      --kanji Kanji2 --truetype 30 --external 20 --basic 16 --yes\n"
        "  glyphon-cli allocate --printer LX-200 --device LAN --endpoint 192.0.2.10,9100 "
        "--truetype 10 --yes\n"
        "The choices a model offers come from its section of the settings file (KE, TTFB_k,\n"
        "PSB_k, WCB_k, BFB_k). A model with four areas takes --truetype, --external and\n"
        "--basic, and what is left goes to PC save; one with two areas takes --truetype\n"
        "alone, and what is left goes to external characters.\n"
        "Exit 0 when the command was sent, 1 when it could not be (OPEN ERROR, HARD ERROR),\n"
        "2 for refused arguments (nothing is sent then).");
    command->add_option("--ini", options->printer.iniPath,
                        "Settings file (default: see glyphon-cli --help)");
    command->add_option("--printer", options->printer.printerModel, "Printer model")->required();
    command
        ->add_option("--device", options->printer.deviceName,
                     "USB, LAN, COM1, COM2 or LPT1 (see also: usb)")
        ->required();
    command->add_option("--endpoint", options->printer.endpoint, "A.B.C.D,PORT for LAN");
    command->add_option("--serial", options->printer.serialSettings,
                        "Serial settings for COM1/COM2 (default 9600,N,8,1,0)");
    command->add_option("--kanji", options->kanji, "Kanji eject: None, Kanji2, Kanji1+2 or 0..2");
    command->add_option("--truetype", options->trueType, "Blocks for TrueType fonts")->required();
    command->add_option("--external", options->external, "Blocks for external characters");
    command->add_option("--basic", options->basic, "Blocks for basic files");
    command->add_flag("--yes", options->confirmed, "Confirm that the printer's data is erased");
    command->add_flag("--json", options->json, "A JSON object instead of the text line");
    command->callback([options, &exitCode] { exitCode = RunAllocate(*options); });
}

}  // namespace glyphon::cli
