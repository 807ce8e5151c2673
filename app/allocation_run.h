// SPDX-License-Identifier: Apache-2.0
// One allocation command from its start to its record, the same for the Change Blocks dialog
// and the command line: the port's target worked out, the history record begun, the send
// started; at the end the result, appended to the history.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/history.h"
#include "protocol/allocation_send.h"

namespace glyphon {

struct RunningAllocation {
    std::unique_ptr<AllocationSend> send;  // whose result the owner watches
    HistoryDraft history;
};

// Sends `frame` (the command `commandText`) to settings.deviceName of settings.printerModel on
// `environment`; `program` records it (kProgramWindow or kProgramCli).
std::unique_ptr<RunningAllocation> BeginAllocation(const char* program, const AppSettings& settings,
                                                   const std::string& commandText,
                                                   std::vector<uint8_t> frame,
                                                   SessionEnvironment environment = {});

struct EndedAllocation {
    int32_t result = 0;
    // The owner asked the send to stop (an Exit while the port was being opened) and it ended
    // before the command went out: recorded as cancelled, not as a failure to open.
    bool cancelled = false;
    std::string openFailure;   // why the port did not open, when known
    std::string failureCause;  // why the send failed otherwise, when known
    HistoryAppendOutcome appended;
};

// Once the send's result is no longer kResultRunning: that result, appended to the history (as
// cancelled when the owner's cancel request stopped it).
// The send is destroyed; the run must not be ended twice.
EndedAllocation EndAllocation(RunningAllocation& run);

}  // namespace glyphon
