// SPDX-License-Identifier: Apache-2.0
#include "app/download_run.h"

#include <utility>

#include "app/download_request.h"
#include "app/download_slots.h"
#include "protocol/frames.h"

namespace glyphon {

// Takes one download from its file to its history record. ReadForDownload prepares the data to
// send, its hash and its font list. BeginDownload uses that result or makes its own, drafts the
// record, and then starts the session or has it refuse. EndDownload reads the outcome, destroys
// the session and appends the record, so a refused file ends in a record too. One DownloadFile can
// serve several downloads, since its prepared data is shared and const.
DownloadFile ReadForDownload(const AppSettings& settings, const SessionPlan& plan,
                             const std::string& filePath, const std::string& historyPath) {
    DownloadFile file;
    file.prepared =
        ReadDownloadFile(settings.frameCodes, filePath, plan, file.refusal, &file.refusalCause);
    // The hash and fonts stay empty here, and BeginDownload knows the refusal by the null pointer.
    if (!file.prepared) {
        return file;
    }
    file.sha256 = DownloadSha256(*file.prepared);
    // The fonts are read from the frame's own copy of the file, which begins kLpHeadLength bytes
    // in, so a later change on disk cannot make them differ from the bytes sent.
    file.fonts =
        SlotsOfDownloadFile(FontSource::Memory(file.prepared->dataFrame.data() + kLpHeadLength,
                                               static_cast<std::size_t>(file.prepared->fileBytes)));
    // A history that cannot be read only leaves the fonts without their names.
    std::string error;
    NameSlotsFromBuilds(ReadHistoryLines(historyPath, error), file.sha256, file.fonts);
    return file;
}

std::unique_ptr<RunningDownload> BeginDownload(const DownloadWork& work,
                                               SessionEnvironment environment,
                                               const DownloadFile* file) {
    // Declared outside the if because `file` may point to it until the function returns.
    DownloadFile readHere;
    if (file == nullptr) {
        readHere = ReadForDownload(work.settings, work.plan, work.filePath);
        file = &readHere;
    }
    auto run = std::make_unique<RunningDownload>();
    run->history = HistoryDraft::Download(work.program, work.settings, work.plan, work.filePath,
                                          work.plan.fileBytes, file->sha256);
    run->history.record.printerName = work.printerName;
    run->history.record.fonts = file->fonts;
    run->session =
        std::make_unique<DownloadSession>(work.settings.frameCodes, std::move(environment));
    if (file->prepared) {
        run->session->Start(file->prepared, work.plan);
    } else {
        run->session->Refuse(file->refusal, file->refusalCause);
    }
    return run;
}

EndedDownload EndDownload(RunningDownload& run) {
    EndedDownload ended;
    // Taken before the reset, because the outcome is read from the session.
    ended.outcome = OutcomeOf(*run.session);
    run.session.reset();
    run.history.record.cause = OutcomeCause(ended.outcome);
    ended.appended =
        run.history.Finish(ended.outcome.result, ended.outcome.cancelled, ended.outcome.DataSent());
    return ended;
}

std::string DownloadFailureCause(const DownloadOutcome& outcome, const DownloadWork& work) {
    // A cancelled download gets the session's own cause, even with this result code.
    if (outcome.result == kResultTooManyBlocks && !outcome.cancelled) {
        return TooManyBlocksCause(work.plan.fileBytes, work.plan.unitKB, work.settings.printerModel,
                                  work.plan.blockLimit);
    }
    return OutcomeCause(outcome);
}

}  // namespace glyphon
