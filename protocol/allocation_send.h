// SPDX-License-Identifier: Apache-2.0
// One allocation command on its way to a printer: the port's open, one write and the close, a
// coroutine on the program's event loop, so that the window that asked keeps painting while a
// connection is set up (an unreachable network printer can take seconds to give up on).
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/download_session.h"  // SessionEnvironment
#include "types/result_code.h"

namespace glyphon {

// The write's time-out: the command is a few bytes, and no reply is awaited.
inline constexpr int32_t kAllocationWriteTimeoutMs = 1000;

// The owner creates the record, calls Start once and reads `result` whenever it likes; the
// destructor cancels an open still under way and waits for the send's end, so nothing of it
// outlives the record. Each open waits at most the environment's open limit.
class AllocationSend {
  public:
    explicit AllocationSend(SessionEnvironment environment = {});
    ~AllocationSend();
    AllocationSend(const AllocationSend&) = delete;
    AllocationSend& operator=(const AllocationSend&) = delete;

    // Copies what it needs and starts the send on the context. When there is no event loop to
    // run it on, the send has ended with kResultSystemFailure and Start returns false; a second
    // call does nothing and returns false.
    bool Start(PortTarget target, std::vector<uint8_t> frame);

    // kResultRunning until the port is closed again, then kResultCompleted (the frame went
    // out), kResultOpenFailed (the port did not open: "OPEN ERROR") or kResultSystemFailure
    // (the write failed or ran out of time: "HARD ERROR").
    std::atomic<int32_t> result{kResultRunning};
    // Set by the owner to end an open still under way, at once (it then fails as
    // kResultOpenFailed).
    CancelRequest cancelRequested{0};
    // Why the port did not open, in words, when the port layer knows ("permission denied on
    // USB printer 1-3"); else empty. Written before `result`, read after it.
    std::string openFailure;
    // Why the send failed otherwise, in words ("the command could not be sent: no progress for
    // 10 s"); else empty. Written before `result`, read after it.
    std::string failureCause;

  private:
    struct Control;
    asio::awaitable<void> Run(std::shared_ptr<Control> control);

    SessionEnvironment env_;
    PortTarget target_;
    std::vector<uint8_t> frame_;
    bool started_ = false;
    std::shared_ptr<Control> control_;
};

}  // namespace glyphon
