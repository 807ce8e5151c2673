// SPDX-License-Identifier: Apache-2.0
// One download from its start to its record, the same for the main window, a download on the
// command line and every printer of a fleet: the file read once, the history record begun, the
// session started; at the end the outcome, appended to the history.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/app_settings.h"
#include "app/history.h"
#include "app/main_dialog_logic.h"
#include "protocol/download_session.h"
#include "protocol/prepared_download.h"
#include "protocol/session_plan.h"

namespace glyphon {

// The download file as the sessions of one printer model send it: read and framed once, with
// the hash the history records.
struct DownloadFile {
    std::shared_ptr<const PreparedDownload> prepared;  // null when reading it was refused
    int32_t refusal = 0;                               // then the session's result for it
    std::string refusalCause;                          // and why, in words
    std::string sha256;                                // of the bytes sent; empty when refused
    std::vector<HistorySlot> fonts;  // its fonts, named from the build that made it, if any
};

// Reads `filePath` for `plan` with the frame codes of `settings`, and its fonts for the record
// (names and paths from the newest build of the same bytes in the history at `historyPath`).
DownloadFile ReadForDownload(const AppSettings& settings, const SessionPlan& plan,
                             const std::string& filePath,
                             const std::string& historyPath = HistoryFilePath());

// What is downloaded where, as PrepareDownload planned it.
struct DownloadWork {
    const char* program = kProgramCli;  // who records it: kProgramWindow or kProgramCli
    AppSettings settings;
    SessionPlan plan;
    std::string filePath;
    std::string printerName;  // the name the operator gave the printer, when any
};

// A download under way: its session (whose atomics the owner watches and whose cancel it sets)
// and the record that EndDownload appends.
struct RunningDownload {
    std::unique_ptr<DownloadSession> session;
    HistoryDraft history;
};

// Starts `work` on `environment`. `file` is the file already read for the plan's model (a fleet
// reads it once for all its printers); without one it is read here. A refused file ends the
// session at once with its result, as a session reports it.
std::unique_ptr<RunningDownload> BeginDownload(const DownloadWork& work,
                                               SessionEnvironment environment = {},
                                               const DownloadFile* file = nullptr);

struct EndedDownload {
    DownloadOutcome outcome;
    HistoryAppendOutcome appended;  // whether the record was written, and why not
};

// Once the session has reported (reportedResult non-zero): its outcome, appended to the
// history with its cause. The session is destroyed; the run must not be ended twice.
EndedDownload EndDownload(RunningDownload& run);

// Why the download of `work` failed, in words, as its failure line and message box give it: for
// a file with too many blocks the numbers with the model's name (TooManyBlocksCause), else what
// the session reports (OutcomeCause).
std::string DownloadFailureCause(const DownloadOutcome& outcome, const DownloadWork& work);

}  // namespace glyphon
