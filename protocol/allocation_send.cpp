// SPDX-License-Identifier: Apache-2.0
#include "protocol/allocation_send.h"

#include "port/port_session.h"

namespace glyphon {
AllocationSend::AllocationSend(SessionEnvironment environment) : env_(environment) {}

AllocationSend::~AllocationSend() {
    if (worker_.joinable()) {
        // An owner that goes before the end has no use for the rest: an open that waits ends
        // now; a write under way runs out its short time-out.
        if (result.load() == kResultRunning) {
            cancelRequested = 1;
        }
        worker_.join();
    }
}

bool AllocationSend::Start(const std::string& deviceName, const std::string& settingsText,
                           std::vector<uint8_t> frame, const std::string& settingsPath) {
    if (started_) {
        return false;
    }
    started_ = true;
    deviceName_ = deviceName;
    settingsText_ = settingsText;
    settingsPath_ = settingsPath;
    frame_ = std::move(frame);
    if (!env_.threads->Start(worker_, [this] { Run(); })) {
        result.store(kResultSystemFailure);
        return false;
    }
    return true;
}

void AllocationSend::Run() {
    int32_t outcome = kResultCompleted;
    {
        PortSession port(*env_.drivers, *env_.clock);
        port.cancelFlag = &cancelRequested;
        port.openLimitMs = env_.portOpenLimitMs;
        port.settingsPath = settingsPath_;
        if (!port.Open(deviceName_, settingsText_)) {
            openFailure = DescribeOpenFailure(port);
            outcome = kResultOpenFailed;
        } else {
            if (!port.Write(frame_.data(), static_cast<int32_t>(frame_.size()),
                            kAllocationWriteTimeoutMs)) {
                outcome = kResultSystemFailure;
            }
            port.Close();
        }
    }
    // The port is closed and gone before the owner hears of the end.
    result.store(outcome);
}

}  // namespace glyphon
