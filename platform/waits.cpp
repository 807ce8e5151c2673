// SPDX-License-Identifier: Apache-2.0
#include "platform/waits.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace glyphon {
namespace {

// Makes a poll() return at a wake: an eventfd that a listener on the wakeup makes readable.
// Held by shared pointer, so a wake already under way still finds it.
class WakeEvent final : public Wakeup::Listener {
  public:
    WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeEvent() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    void Woken() override {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
    }
    int fd() const { return fd_; }

  private:
    const int fd_;
};

// The longest single poll while no eventfd could be had for the wakeup: it is then looked at
// in steps.
constexpr int kWakeLookStepMs = 20;

}  // namespace

Task<void> ClockWaits::Sleep(uint32_t ms) {
    clock_.Sleep(ms);
    co_return;
}

Task<void> ClockWaits::Yield() {
    clock_.Yield();
    co_return;
}

Task<bool> ClockWaits::SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) {
    co_return clock_.SleepUnlessWoken(wake, seen, ms);
}

Task<int> ClockWaits::WaitFor(int fd, short events, int ms, const Wakeup* wake, uint64_t seen) {
    co_return PollFor(fd, events, ms, wake, seen);
}

int ClockWaits::PollFor(int fd, short events, int ms, const Wakeup* wake, uint64_t seen) {
    if (wake == nullptr) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, ms);
        return ready > 0 ? entry.revents : ready;
    }
    if (wake->Count() != seen) {
        return 0;
    }
    auto event = std::make_shared<WakeEvent>();
    wake->AddListener(event);
    int waitMs = ms;
    if (event->fd() < 0 && (ms < 0 || ms > kWakeLookStepMs)) {
        waitMs = kWakeLookStepMs;
    }
    int outcome = 0;
    if (wake->Count() == seen) {  // a wake before the listener was added is seen here
        pollfd entries[2] = {{fd, events, 0}, {event->fd(), POLLIN, 0}};
        const int ready = poll(entries, 2, waitMs);
        const int error = errno;
        outcome = ready > 0 ? entries[0].revents : ready;
        errno = error;
    }
    const int error = errno;
    wake->RemoveListener(event.get());
    errno = error;
    return outcome;
}

Task<bool> SleepUnlessCancelled(Waits& waits, const CancelSignal& cancel, uint32_t ms) {
    const uint32_t start = waits.TickCount();
    for (;;) {
        const uint64_t seen = cancel.wakeup().Count();
        if (cancel.load() != 0) {
            co_return false;
        }
        const uint32_t elapsed = ElapsedMs(start, waits.TickCount());
        if (elapsed >= ms) {
            co_return true;
        }
        co_await waits.SleepUnlessWoken(cancel.wakeup(), seen, ms - elapsed);
    }
}

bool SleepUnlessCancelled(Clock& clock, const CancelSignal& cancel, uint32_t ms) {
    ClockWaits waits(clock);
    return RunSync(SleepUnlessCancelled(waits, cancel, ms));
}

}  // namespace glyphon
