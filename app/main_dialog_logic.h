// SPDX-License-Identifier: Apache-2.0
// What the main dialog decides without a window: the file information texts, which controls a
// device enables, the progress text, and the copy for the device "FILE".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/download_session.h"
#include "types/result_code.h"

namespace glyphon {

inline constexpr const char* kDeviceFile = "FILE";
inline constexpr const char* kDeviceLan = "LAN";

// "%02d/%02d/%4d %02d:%02d" (month, day, year, hour, minute) of a time in local time.
std::string FileDateText(int64_t modifiedSeconds);

// Send Block after a file was shown: the blocks the file fills ("0" for an empty file).
std::string SendBlockText(int64_t fileSize, int32_t unitKB);
// Send Block after a printer selection: the block count, or "" unless both values are above 0.
std::string SendBlockTextForPrinter(int64_t fileSize, int32_t unitKB);

struct FileInfoTexts {
    int64_t size = 0;
    std::string name;  // the path as chosen
    std::string sizeText;
    std::string dateText;
    std::string sendBlockText;
};
// The four file fields for a download file; nothing when the file cannot be queried.
std::optional<FileInfoTexts> FileInfoTextsFor(const std::string& path, int32_t unitKB);

struct DeviceControls {
    bool configurationEnabled = false;  // the network dialog: "LAN" only
    bool changeBlocksEnabled = true;    // flash blocks: every device but "FILE"
};
DeviceControls ControlsForDevice(const std::string& deviceName);

// The progress text for `percent` of a file of `fileSize` bytes.
std::string ProgressText(int64_t fileSize, int32_t percent);

// What an ended download tells the operator, whichever face shows it.
inline constexpr const char* kCancelledText = "Download cancelled.";
inline constexpr const char* kCancelledAfterDataText =
    "Download cancelled after all data was sent: the printer may have stored the file.";
// A serial or parallel printer cut off in the data has no connection end to tell it.
inline constexpr const char* kCancelledPrinterMayWaitText =
    "Download cancelled during the data: the printer may still wait for the rest of the file; "
    "switch it off and on before the next download.";
// The cause of a failure that came after all data had gone out.
inline constexpr const char* kNoAnswerAfterDataText =
    "the printer took all data, then did not answer";
inline constexpr const char* kFailureAfterDataText =
    "the printer took all data before this failure";

struct DownloadOutcome {
    ResultCode result = kResultRunning;
    bool cancelled = false;
    DownloadStage stage = DownloadStage::BeforeData;
    std::string openFailure;      // the port layer's words for a failed open, when it has them
    std::string failureCause;     // the session's words for any other failure, when it has them
    bool printerMayWait = false;  // cut off in the data on a serial or parallel port

    bool DataSent() const { return stage >= DownloadStage::AllDataSent; }
    bool Completed() const { return !cancelled && result == kResultCompleted; }
};

// The outcome of a session whose reportedResult is non-zero.
DownloadOutcome OutcomeOf(const DownloadSession& session);
// The result line's text: the message of the result, or for a cancel what became of the data
// (kCancelledText, kCancelledAfterDataText, kCancelledPrinterMayWaitText).
std::string OutcomeText(const DownloadOutcome& outcome);
// Why it failed, when known: for a failure after all data had been taken that the printer has
// the data ("the printer took all data, then did not answer"), then the cause of a failed open
// or the session's own cause ("no status reply within 1 s").
// Empty for a completed or cancelled download. The command line puts it in brackets after the
// result text, the window in the message box's details.
std::string OutcomeCause(const DownloadOutcome& outcome);

// The message a cancelled download shows: empty when it stopped in time to keep everything from
// the printer, else what became of the data.
std::string CancelMessage(const DownloadOutcome& outcome);

// Copies `from` over `to` through a temporary file beside `to`, so that a failed copy never
// leaves a truncated file in place of the one that was there. False when anything fails, with
// the reason in `why` when given ("cannot read /x.zef: no such file or directory").
bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* why = nullptr);

}  // namespace glyphon
