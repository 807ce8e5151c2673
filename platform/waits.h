// SPDX-License-Identifier: Apache-2.0
// Every way a protocol step waits: for time, for a wakeup, for a descriptor to become ready.
// A thread's steps block in them (ClockWaits); the steps of many connections served by one
// event loop suspend in them instead (EventLoop, platform/event_loop.h). The steps themselves
// are written once, as coroutines (platform/task.h), against this interface.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/task.h"

namespace glyphon {

class Waits {
  public:
    virtual ~Waits() = default;

    // The clock's 32-bit millisecond tick count (see Clock).
    virtual uint32_t TickCount() = 0;
    virtual Task<void> Sleep(uint32_t ms) = 0;
    // Lets others run: the thread's yield; nothing on an event loop, where every wait does.
    virtual Task<void> Yield() = 0;
    // As Clock::SleepUnlessWoken.
    virtual Task<bool> SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) = 0;
    // Waits until `fd` is ready for `events` (POLLIN, POLLOUT), fails or hangs up, `ms` have
    // passed, or `wake` (when given) has moved past `seen`. Returns the descriptor's poll events,
    // 0 when it was not ready, or -1 with errno set when the wait itself failed.
    virtual Task<int> WaitFor(int fd, short events, int ms, const Wakeup* wake = nullptr,
                              uint64_t seen = 0) = 0;
};

// Blocking waits on a clock (tests give a fake one) and poll().
class ClockWaits final : public Waits {
  public:
    explicit ClockWaits(Clock& clock) : clock_(clock) {}

    uint32_t TickCount() override { return clock_.TickCount(); }
    Task<void> Sleep(uint32_t ms) override;
    Task<void> Yield() override;
    Task<bool> SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) override;
    Task<int> WaitFor(int fd, short events, int ms, const Wakeup* wake, uint64_t seen) override;

    // The same waits, called from plain code.
    int PollFor(int fd, short events, int ms, const Wakeup* wake = nullptr, uint64_t seen = 0);

  private:
    Clock& clock_;
};

// Sleeps `ms` unless `cancel` is (or becomes) set; false on a cancel. The whole length is
// counted from the ticks, so early wakes for other news do not stretch it.
Task<bool> SleepUnlessCancelled(Waits& waits, const CancelSignal& cancel, uint32_t ms);

}  // namespace glyphon
