// SPDX-License-Identifier: Apache-2.0
#include "app/allocation_run.h"

#include <utility>

#include "app/download_request.h"

namespace glyphon {

// Carries one allocation command through two calls. BeginAllocation resolves the port target,
// drafts the history record from it and starts the send. EndAllocation, called once the result is
// no longer running, copies the outcome out of the send, destroys the send and appends the record.
std::unique_ptr<RunningAllocation> BeginAllocation(const char* program, const AppSettings& settings,
                                                   const std::string& commandText,
                                                   std::vector<uint8_t> frame,
                                                   SessionEnvironment environment) {
    PortTarget target = PortTargetFor(settings);
    auto run = std::make_unique<RunningAllocation>();
    // Drafted before the send starts, because the target is moved into Start below.
    run->history = HistoryDraft::Allocation(program, settings, target, commandText);
    run->send = std::make_unique<AllocationSend>(std::move(environment));
    run->send->Start(std::move(target), std::move(frame));
    return run;
}

EndedAllocation EndAllocation(RunningAllocation& run) {
    EndedAllocation ended;
    ended.result = run.send->result.load();
    ended.openFailure = run.send->openFailure;  // read after the result
    ended.failureCause = run.send->failureCause;
    // A cancel request that came too late, after the command had completed, does not count as
    // cancelled.
    ended.cancelled = run.send->cancelRequested.load() != 0 && ended.result != kResultCompleted;
    // Only now, since the values copied above live in the send.
    run.send.reset();
    if (!ended.cancelled && ended.result != kResultCompleted) {
        run.history.record.cause =
            ended.result == kResultOpenFailed ? ended.openFailure : ended.failureCause;
    }
    // A cancel is recorded as a download's is: the completed code with the cancel mark.
    ended.appended =
        ended.cancelled ? run.history.Finish(kResultCompleted, true, false)
                        : run.history.Finish(ended.result, false, ended.result == kResultCompleted);
    return ended;
}

}  // namespace glyphon
