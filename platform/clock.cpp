// SPDX-License-Identifier: Apache-2.0
#include "platform/clock.h"

#include <algorithm>
#include <thread>

namespace glyphon {
namespace {

class SteadyClock final : public Clock {
  public:
    uint32_t TickCount() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void Yield() override { std::this_thread::yield(); }
    bool SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) override {
        return wake.WaitFor(seen, std::chrono::milliseconds(ms));
    }
};

}  // namespace

void Wakeup::Wake() const {
    std::vector<std::shared_ptr<Listener>> told;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
        told = listeners_;
    }
    // Outside the lock: a listener may take a lock of its own that a waiter holds while it
    // adds or removes itself here.
    for (const auto& listener : told) {
        listener->Woken();
    }
}

bool Wakeup::WaitFor(uint64_t seen, std::chrono::microseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_.load() != seen; });
}

void Wakeup::AddListener(std::shared_ptr<Listener> listener) const {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void Wakeup::RemoveListener(const Listener* listener) const {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                    [&](const auto& held) { return held.get() == listener; });
    if (found != listeners_.end()) {
        listeners_.erase(found);
    }
}

bool Clock::SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) {
    if (wake.Count() != seen) {
        return true;
    }
    Sleep(ms);
    return wake.Count() != seen;
}

bool SleepUnlessCancelled(Clock& clock, const CancelSignal& cancel, uint32_t ms) {
    const uint32_t start = clock.TickCount();
    for (;;) {
        const uint64_t seen = cancel.wakeup().Count();
        if (cancel.load() != 0) {
            return false;
        }
        const uint32_t elapsed = ElapsedMs(start, clock.TickCount());
        if (elapsed >= ms) {
            return true;
        }
        clock.SleepUnlessWoken(cancel.wakeup(), seen, ms - elapsed);
    }
}

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace glyphon
