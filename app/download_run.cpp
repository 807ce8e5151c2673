// SPDX-License-Identifier: Apache-2.0
#include "app/download_run.h"

#include <utility>

namespace glyphon {

DownloadFile ReadForDownload(const AppSettings& settings, const SessionPlan& plan,
                             const std::string& filePath) {
    DownloadFile file;
    file.prepared =
        ReadDownloadFile(settings.frameCodes, filePath, plan, file.refusal, &file.refusalCause);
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
        run->session->Refuse(file->refusal, file->refusalCause);
    }
    return run;
}

EndedDownload EndDownload(RunningDownload& run) {
    EndedDownload ended;
    ended.outcome = OutcomeOf(*run.session);
    run.session.reset();
    run.history.record.cause = OutcomeCause(ended.outcome);
    ended.appended =
        run.history.Finish(ended.outcome.result, ended.outcome.cancelled, ended.outcome.DataSent());
    return ended;
}

}  // namespace glyphon
