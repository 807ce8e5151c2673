// SPDX-License-Identifier: Apache-2.0
#include "virtual_time.h"

#include <algorithm>

#include "platform/session_clock.h"

namespace glyphon::test {

VirtualTime::VirtualTime(bool skipIdle) : work_(asio::make_work_guard(io_)), skipIdle_(skipIdle) {
    SessionClock::UseManualTime();
}

VirtualTime::~VirtualTime() {
    // What is still waiting is dropped with the context, in manual time still.
    work_.reset();
    Settle();
    io_.stop();
    SessionClock::ReleaseManualTime();
}

#ifdef _WIN32
namespace {

// Asio's Windows loop looks at its timers only when its own timer thread, woken by a waitable
// timer some real time after the clock moved, raises the loop's flag for it: under wine that
// takes milliseconds to a tenth of a second, so timers that fell due in virtual time would run
// late. Settle raises the flag itself before each poll. The flag is private; an explicit
// instantiation, which may name private members, hands its address over.
using LoopImpl = asio::detail::win_iocp_io_context;
using LookFlag = long LoopImpl::*;

struct LookFlagTag {
    friend LookFlag LookFlagOf(LookFlagTag);
};
template <LookFlag Flag>
struct LookFlagAccess {
    friend LookFlag LookFlagOf(LookFlagTag) { return Flag; }
};
template struct LookFlagAccess<&LoopImpl::dispatch_required_>;

void LookAtTimersOnNextPoll(asio::io_context& io) {
    LoopImpl& loop = asio::use_service<LoopImpl>(io);
    ::InterlockedExchange(&(loop.*LookFlagOf(LookFlagTag{})), 1);
}

}  // namespace
#endif

void VirtualTime::Settle() {
    SessionClock::ForgetEarliestDue();
    for (;;) {
        if (io_.stopped()) {
            io_.restart();
        }
#ifdef _WIN32
        LookAtTimersOnNextPoll(io_);
#endif
        if (io_.poll() == 0) {
            return;
        }
    }
}

void VirtualTime::Step(int64_t limit) {
    int64_t next = now_ + 1;
    if (skipIdle_) {
        // The loop recorded its earliest timer while it ran; nothing else can happen before.
        const auto due = SessionClock::EarliestDue();
        if (due != SessionClock::time_point::max()) {
            const auto ahead = due - SessionClock::now();
            const int64_t aheadMs =
                (std::chrono::duration_cast<std::chrono::nanoseconds>(ahead).count() + 999999) /
                1000000;
            next = std::max(next, now_ + aheadMs);
        }
        if (!actions_.empty()) {
            next = std::min(next, std::max(actions_.begin()->first, now_ + 1));
        }
        next = std::min(next, limit);
    }
    SessionClock::Advance(std::chrono::milliseconds(next - now_));
    now_ = next;
    for (auto due = actions_.begin(); due != actions_.end() && due->first <= now_;
         due = actions_.begin()) {
        auto action = std::move(due->second);
        actions_.erase(due);
        action();
    }
    Settle();
    if (stepHook_) {
        stepHook_();
    }
}

void VirtualTime::Advance(int64_t ms) {
    Settle();
    const int64_t end = now_ + ms;
    while (now_ < end) {
        Step(end);
    }
}

bool VirtualTime::RunUntil(const std::function<bool()>& done, int64_t limitMs) {
    Settle();
    const int64_t end = now_ + limitMs;
    while (!done()) {
        if (now_ >= end) {
            return false;
        }
        Step(end);
    }
    return true;
}

void VirtualTime::At(int64_t when, std::function<void()> action) {
    actions_.emplace(when, std::move(action));
}

}  // namespace glyphon::test
