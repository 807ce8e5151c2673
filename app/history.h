// SPDX-License-Identifier: Apache-2.0
// The history of what went where: one JSON line per download and per allocation, appended to
// $XDG_STATE_HOME/glyphon/history.jsonl (~/.local/state/glyphon/history.jsonl) by whoever owns
// the session once it has ended. Appending never blocks or fails the work it records: a folder
// or file that cannot be written only makes the append report why.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "protocol/prepared_download.h"
#include "protocol/session_plan.h"

namespace glyphon {

inline constexpr const char* kProgramWindow = "glyphon";
inline constexpr const char* kProgramCli = "glyphon-cli";
inline constexpr const char* kActionDownload = "download";
inline constexpr const char* kActionAllocation = "allocation";
inline constexpr const char* kActionBuild = "build";
// The result text of a download the operator cancelled (no message is shown for it).
inline constexpr const char* kCancelledResultText = "cancelled";

// One font of a download file: which slot holds it, where it came from and what it is.
struct HistorySlot {
    int32_t slot = 0;      // 1 to 25
    std::string fileName;  // the font file's name; empty when not known
    std::string path;      // its full path when the download file was built; empty unknown
    std::string family;    // from the font's name table; empty unknown
    std::string style;
    int64_t size = -1;   // its bytes in the download file
    std::string sha256;  // of those bytes
};

struct HistoryRecord {
    std::string time;                // when it ended, UTC, ISO 8601 ("2026-05-01T09:30:00Z")
    std::string program;             // kProgramWindow or kProgramCli
    std::string action;              // kActionDownload, kActionAllocation or kActionBuild
    std::string printerName;         // empty when not known
    std::string device;              // "USB", "LAN", "COM1", ...
    std::string address;             // the endpoint, the device path or the USB selection text
    std::string model;               // the printer model of the settings file
    std::string fileName;            // downloads and builds: the download file's name
    std::string filePath;            // builds: the download file's full path
    int64_t size = -1;               // downloads and builds: its size in bytes; -1 unknown
    std::string sha256;              // downloads and builds: of the file's bytes; empty unknown
    std::vector<HistorySlot> fonts;  // downloads and builds: the fonts, in slot order
    std::string command;             // allocations: the command text ("XF;05,10,02")
    bool erased = false;     // allocations: the command went out, so the printer's fonts are gone
    int32_t result = 0;      // the ResultCode
    std::string resultText;  // the result message, or kCancelledResultText
    std::string cause;       // why it failed, in words, when known; else empty
    bool allSent = false;    // every byte of the data (or the command) went out
    double seconds = 0;
};

// $XDG_STATE_HOME/glyphon/history.jsonl when XDG_STATE_HOME is an absolute path, else
// ~/.local/state/glyphon/history.jsonl. On Windows: glyphon\history.jsonl in the user's local
// application data folder.
std::string HistoryFilePath();

// "2026-05-01T09:30:00Z" for a time since the epoch.
std::string UtcTimeText(std::chrono::system_clock::time_point when);

// The record as one JSON object, without a line end.
std::string HistoryJsonLine(const HistoryRecord& record);
// A line that HistoryJsonLine made (keys in any order, unknown keys ignored); nothing for a
// line that is not such an object.
std::optional<HistoryRecord> ParseHistoryLine(const std::string& line);

// The printer's name when known, else its address, else its device.
std::string PrinterTextOf(const HistoryRecord& record);

struct HistoryAppendOutcome {
    bool written = false;
    // True for the first failed append of the process only: the one a face may report.
    bool firstFailure = false;
    std::string error;  // why it was not written, path included
};

// Appends the record as one line with a single write() to a file opened with O_APPEND, under
// an advisory lock that is waited for only briefly (whole lines never interleave). Creates the
// missing folders with mode 0700 and the file with 0600. Fills in `time` when empty.
HistoryAppendOutcome AppendHistory(HistoryRecord record,
                                   const std::string& path = HistoryFilePath());

// Every non-empty line of the file, in the order written. Nothing (and no error) for a missing
// file; `error` says why when the file exists but cannot be read.
std::vector<std::string> ReadHistoryLines(const std::string& path, std::string& error);

// Where a device leads, for the record: the endpoint for LAN, the system path for COM<n> and
// LPT<n>, the selection text (or path) for USB.
std::string PrinterAddressFor(const PortTarget& target);

// The SHA-256 of the download file's bytes inside its data frame.
std::string DownloadSha256(const PreparedDownload& download);

// One record under way: made when the work starts, appended when it has ended.
class HistoryDraft {
  public:
    // A download of `filePath` (`fileBytes` long) with `plan`; `sha256` of the bytes sent,
    // empty when the file was not read.
    static HistoryDraft Download(const char* program, const AppSettings& settings,
                                 const SessionPlan& plan, const std::string& filePath,
                                 int64_t fileBytes, const std::string& sha256);
    // An allocation command `commandText` to `target` for settings.printerModel.
    static HistoryDraft Allocation(const char* program, const AppSettings& settings,
                                   const PortTarget& target, const std::string& commandText);

    // Fills in the outcome and the time taken and appends the record.
    HistoryAppendOutcome Finish(int32_t result, bool cancelled, bool allSent,
                                const std::string& path = HistoryFilePath());

    HistoryRecord record;

  private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace glyphon
