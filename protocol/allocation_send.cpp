// SPDX-License-Identifier: Apache-2.0
#include "protocol/allocation_send.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <exception>

#include "platform/io_thread.h"
#include "port/port_session.h"
#include "protocol/failure_cause.h"

namespace glyphon {

struct AllocationSend::Control {
    asio::cancellation_signal signal;
    bool opening = false;  // on the context only: a cancel ends the open alone
    bool ended = false;
    std::atomic<int32_t> done{0};  // set once the send will touch the record no more
};

AllocationSend::AllocationSend(SessionEnvironment environment) : env_(std::move(environment)) {}

AllocationSend::~AllocationSend() {
    if (!control_) {
        return;
    }
    // An owner that goes before the end has no use for the rest: an open that waits ends
    // now; a write under way runs out its short time-out.
    if (result.load() == kResultRunning) {
        cancelRequested = 1;
    }
    AwaitWorkEnd(control_->done, env_.waitStep);
    cancelRequested.SetHook(nullptr);
}

bool AllocationSend::Start(PortTarget target, std::vector<uint8_t> frame) {
    if (started_) {
        return false;
    }
    started_ = true;
    asio::io_context* context = env_.context != nullptr ? env_.context : ProgramContext();
    if (context == nullptr) {
        result.store(kResultSystemFailure);
        return false;
    }
    target_ = std::move(target);
    frame_ = std::move(frame);
    control_ = std::make_shared<Control>();
    cancelRequested.SetHook([control = control_, context] {
        asio::post(*context, [control] {
            if (control->opening && !control->ended) {
                control->signal.emit(asio::cancellation_type::terminal);
            }
        });
    });
    asio::co_spawn(
        *context, Run(control_),
        asio::bind_cancellation_slot(control_->signal.slot(), [](const std::exception_ptr&) {}));
    return true;
}

asio::awaitable<void> AllocationSend::Run(std::shared_ptr<Control> control) {
    co_await asio::this_coro::throw_if_cancelled(false);
    int32_t outcome = kResultCompleted;
    try {
        PortSession port(*env_.drivers);
        port.openLimitMs = env_.portOpenLimitMs;
        control->opening = cancelRequested.load() == 0;
        bool opened = false;
        if (control->opening) {
            opened = co_await port.Open(target_);
        }
        control->opening = false;
        if (!opened) {
            openFailure = DescribeOpenFailure(port);
            outcome = kResultOpenFailed;
        } else {
            const bool written = co_await port.Write(
                frame_.data(), static_cast<int32_t>(frame_.size()), kAllocationWriteTimeoutMs);
            if (!written) {
                outcome = kResultSystemFailure;
                failureCause = "the command could not be sent: " +
                               WriteStepCause(port, kAllocationWriteTimeoutMs);
            }
            co_await port.Close();
        }
    } catch (...) {
        outcome = kResultSystemFailure;  // a step that could not be set up
        failureCause = "the system refused an operation";
    }
    // The port is closed and gone before the owner hears of the end.
    control->ended = true;
    result.store(outcome);
    control->done = 1;
    control->done.notify_all();
}

}  // namespace glyphon
