// SPDX-License-Identifier: Apache-2.0
#include "platform/clock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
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
    count_.fetch_add(1);
    // A sleeper counts itself before the kernel compares the count with the one it saw, and the
    // count moves before it is looked at here: either the sleeper sees the new count and does
    // not sleep, or it is counted here and woken.
    if (sleepers_.load() != 0) {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), FUTEX_WAKE_PRIVATE, INT_MAX,
                nullptr, nullptr, 0);
    }
    if (listenerCount_.load() == 0) {
        return;
    }
    std::vector<std::shared_ptr<Listener>> told;
    {
        std::lock_guard lock(listenersMutex_);
        told = listeners_;
    }
    // Outside the lock: a listener may take a lock of its own that a waiter holds while it
    // adds or removes itself here.
    for (const auto& listener : told) {
        listener->Woken();
    }
}

bool Wakeup::WaitFor(uint64_t seen, std::chrono::microseconds limit) const {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    const auto expected = static_cast<uint32_t>(seen);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (count_.load() != expected) {
            return true;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return false;
        }
        const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
        const timespec relative{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
        sleepers_.fetch_add(1);
        // Returns at a wake, at the time-out, on a signal, or at once when the count has
        // already moved; the loop looks again in every case.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), FUTEX_WAIT_PRIVATE, expected,
                &relative, nullptr, 0);
        sleepers_.fetch_sub(1);
    }
}

void Wakeup::AddListener(std::shared_ptr<Listener> listener) const {
    std::lock_guard lock(listenersMutex_);
    listeners_.push_back(std::move(listener));
    listenerCount_.store(static_cast<uint32_t>(listeners_.size()));
}

void Wakeup::RemoveListener(const Listener* listener) const {
    std::lock_guard lock(listenersMutex_);
    const auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                    [&](const auto& held) { return held.get() == listener; });
    if (found != listeners_.end()) {
        listeners_.erase(found);
    }
    listenerCount_.store(static_cast<uint32_t>(listeners_.size()));
}

bool Clock::SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) {
    if (wake.Count() != seen) {
        return true;
    }
    Sleep(ms);
    return wake.Count() != seen;
}

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace glyphon
