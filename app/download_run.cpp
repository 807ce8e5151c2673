// SPDX-License-Identifier: Apache-2.0
#include "app/download_run.h"

#include <utility>

#include "app/download_request.h"

namespace glyphon {

DownloadFile ReadForDownload(const AppSettings& settings, const SessionPlan& plan,
                             const std::string& filePath) {
    DownloadFile file;
    file.prepared = ReadDownloadFile(settings.frameCodes, filePath, plan, file.refusal);
    if (file.prepared) {
        file.sha256 = DownloadSha256(*file.prepared);
    }
    return file;
}

std::unique_ptr<RunningDownload> BeginDownload(const DownloadWork& work,
                                               SessionEnvironment environment,
                                               const DownloadFile* file) {
    DownloadFile readHere;
    if (file == nullptr) {
        readHere = ReadForDownload(work.settings, work.plan, work.filePath);
        file = &readHere;
    }
    auto run = std::make_unique<RunningDownload>();
    run->history = HistoryDraft::Download(work.program, work.settings, work.plan, work.filePath,
                                          work.plan.fileBytes, file->sha256);
    run->history.record.printerName = work.printerName;
    run->session =
        std::make_unique<DownloadSession>(work.settings.frameCodes, std::move(environment));
    if (file->prepared) {
        run->session->Start(file->prepared, work.plan);
    } else {
        run->session->Refuse(file->refusal);
    }
    return run;
}

EndedDownload EndDownload(RunningDownload& run) {
    EndedDownload ended;
    ended.outcome = OutcomeOf(*run.session);
    run.session.reset();
    ended.appended =
        run.history.Finish(ended.outcome.result, ended.outcome.cancelled, ended.outcome.DataSent());
    return ended;
}

std::string DownloadFailureCause(const DownloadOutcome& outcome, const DownloadWork& work) {
    if (outcome.result == kResultTooManyBlocks && !outcome.cancelled) {
        return TooManyBlocksCause(work.plan.fileBytes, work.plan.unitKB, work.settings.printerModel,
                                  work.plan.blockLimit);
    }
    return OutcomeCause(outcome);
}

}  // namespace glyphon
