// SPDX-License-Identifier: Apache-2.0
// glyphon-cli history: what went where, newest last.
#include "cli/history_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <memory>

#include "app/printer_holdings.h"
#include "cli/commands.h"

namespace glyphon::cli {
namespace {

// Reads the history file, keeps the records of the chosen printer and prints them either as their
// stored JSON lines or as a table with aligned columns. RunHistory leads: it parses each line,
// filters it with Matches, lets Columns turn each record into ten cells and, when a printer was
// named, ends with what PrintHoldings derives from the same filtered records. Results go to
// standard output and remarks to standard error, so a script can read the output undisturbed.
constexpr std::size_t kShownHashDigits = 16;

struct HistoryOptions {
    std::string printer;
    bool json = false;
};

// An empty choice matches every record. Otherwise the text must equal one of the three fields
// exactly, so part of a name or another letter case finds nothing.
bool Matches(const HistoryRecord& record, const std::string& printer) {
    return printer.empty() || record.printerName == printer || record.address == printer ||
           record.device == printer;
}

// The columns of one record's text line.
std::array<std::string, 10> Columns(const HistoryRecord& r) {
    const bool build = r.action == kActionBuild;
    // A build counts as a download here because its record also shows a file name, size and hash;
    // other actions show their command instead.
    const bool download = r.action == kActionDownload || build;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", r.seconds);
    // The order here is the order on screen. A negative size shows as "-", and the optional hash
    // shares the last cell with the seconds, so rows without one need no empty column.
    return {r.time,
            r.program,
            r.action,
            build ? std::string("-") : PrinterTextOf(r),
            r.model,
            download ? r.fileName : r.command,
            download && r.size >= 0 ? std::to_string(r.size) + " B" : std::string("-"),
            r.cause.empty() ? r.resultText : r.resultText + " (" + r.cause + ")",
            build ? "written" : (r.allSent ? "all sent" : "not all sent"),
            std::string(seconds) + (download && !r.sha256.empty()
                                        ? "  sha256 " + r.sha256.substr(0, kShownHashDigits)
                                        : std::string())};
}

std::string TwoDigits(int32_t slot) {
    return (slot < 10 ? "0" : "") + std::to_string(slot);
}

// What the chosen printer holds now, as far as its records tell.
void PrintHoldings(const std::string& printer, const std::vector<HistoryRecord>& records) {
    const PrinterHoldings holdings = HoldingsOf(records);
    // A known download is looked at first; the erasing allocation is named only when there is
    // none.
    if (holdings.download) {
        const HistoryRecord& d = *holdings.download;
        std::cout << "\n"
                  << printer << " holds the fonts of " << d.fileName << ", downloaded " << d.time
                  << ":\n";
        if (d.fonts.empty()) {
            std::cout << "  (the record does not list them)\n";
        }
        for (const HistorySlot& slot : d.fonts) {
            const std::string name = slot.family + (slot.style.empty() ? "" : " " + slot.style);
            std::cout << "  " << TwoDigits(slot.slot) << "  "
                      << (slot.fileName.empty() ? std::string("(file not known)") : slot.fileName)
                      << "  " << (name.empty() ? std::string("(no name)") : name) << "  "
                      << slot.size << " B" << (slot.path.empty() ? "" : "  " + slot.path) << "\n";
        }
    } else if (holdings.erasedBy) {
        std::cout << "\n"
                  << printer << " holds no downloaded fonts: the allocation "
                  << holdings.erasedBy->command << " of " << holdings.erasedBy->time
                  << " erased them.\n";
    } else {
        std::cout << "\nNo completed download or allocation tells what " << printer << " holds.\n";
    }
}

int RunHistory(const HistoryOptions& options) {
    const std::string path = HistoryFilePath();
    std::string error;
    const std::vector<std::string> lines = ReadHistoryLines(path, error);
    // The error text, not an empty list, marks a failed read: a history without lines goes on and
    // ends with kExitOk.
    if (!error.empty()) {
        std::cerr << "Cannot read the history: " << error << "\n";
        return kExitFailed;
    }
    // Each record keeps a pointer to the line it came from, so that --json can print the stored
    // text unchanged. The pointers hold because `lines` is const and outlives this list.
    std::vector<std::pair<HistoryRecord, const std::string*>> shown;
    std::size_t skipped = 0;
    for (const std::string& line : lines) {
        std::optional<HistoryRecord> record = ParseHistoryLine(line);
        // A line that does not parse is counted and passed over, so one damaged line neither hides
        // the other records nor changes the exit code.
        if (!record) {
            ++skipped;
        } else if (Matches(*record, options.printer)) {
            shown.emplace_back(std::move(*record), &line);
        }
    }
    if (skipped > 0) {
        std::cerr << skipped << (skipped == 1 ? " line" : " lines") << " of " << path
                  << (skipped == 1 ? " is" : " are") << " not a record; skipped.\n";
    }
    // This comes before the check for an empty list, so --json with no match prints nothing on
    // standard output and still succeeds. The holdings are left out too.
    if (options.json) {
        for (const auto& [record, line] : shown) {
            std::cout << *line << "\n";
        }
        std::cout.flush();
        return kExitOk;
    }
    if (shown.empty()) {
        std::cerr << (lines.empty() ? "Nothing recorded yet in " : "No record matches in ") << path
                  << ".\n";
        return kExitOk;
    }
    std::vector<std::array<std::string, 10>> rows;
    std::array<std::size_t, 10> widths{};
    for (const auto& [record, line] : shown) {
        rows.push_back(Columns(record));
        // All rows are built before the first is printed, since a later row can still widen a
        // column.
        for (std::size_t i = 0; i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], rows.back()[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i) {
            text += row[i];
            // Fills up to the widest cell plus two spaces: a 5-letter "build" in a column 8 wide
            // gets 8 - 5 + 2 = 5 spaces. The last cell gets none, so lines do not end in blanks.
            if (i + 1 < row.size()) {
                text += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        std::cout << text << "\n";
    }
    // Holdings make sense for one printer only, so without --printer this part is skipped.
    if (!options.printer.empty()) {
        std::vector<HistoryRecord> records;
        for (const auto& [record, line] : shown) {
            records.push_back(record);
        }
        PrintHoldings(options.printer, records);
    }
    std::cout.flush();
    return kExitOk;
}

}  // namespace

void ReportHistoryFailure(const HistoryAppendOutcome& outcome) {
    if (outcome.firstFailure) {
        std::cerr << "glyphon-cli: the history is not written (" << outcome.error
                  << "); the work goes on without it.\n";
    }
}

void AddHistoryCommand(CLI::App& app, int& exitCode) {
    // The callback runs during parsing, after this function has returned. Its copy of the shared
    // pointer keeps the options alive, while exitCode is held by reference and must outlive the
    // parsing.
    auto options = std::make_shared<HistoryOptions>();
    CLI::App* command = app.add_subcommand(
        "history",
        "Show what went where: every build, download and allocation, newest last; with "
        "--printer, also what that printer holds now");
    command->footer(
        "Example:\n"
        "  glyphon-cli history --printer 192.0.2.10,9100\n"
        "The records are in $XDG_STATE_HOME/glyphon/history.jsonl\n"
        "(~/.local/state/glyphon/history.jsonl), one JSON object a line.");
    command->add_option("--printer", options->printer,
                        "Only this printer: its name, endpoint, device path or device");
    command->add_flag("--json", options->json, "The records as stored, one JSON object a line");
    command->callback([options, &exitCode] { exitCode = RunHistory(*options); });
}

}  // namespace glyphon::cli
