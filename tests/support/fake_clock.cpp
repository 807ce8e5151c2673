#include "support/fake_clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <system_error>

namespace glyphon::test {
namespace {

// The clock the calling thread is registered with, if any.
thread_local FakeClock* registeredClock = nullptr;

// Real time a sleeper waits without virtual time moving before the program gives up: some
// participant is blocked outside the clock, and the test would otherwise hang.
constexpr auto kStallLimit = std::chrono::seconds(120);

}  // namespace

FakeClock::FakeClock(uint32_t startTick) : startTick_(startTick) {}

FakeClock::~FakeClock() = default;

uint32_t FakeClock::TickCount() {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(startTick_ + now_);
}

uint64_t FakeClock::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::Sleep(uint32_t ms) {
    if (sleepHook_) {
        sleepHook_();
    }
    if (ms == 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    const bool visitor = registeredClock != this;
    if (visitor) {
        ++participants_;
    }
    const uint64_t wakeTime = now_ + ms;
    const auto entry = wakeTimes_.insert(wakeTime);
    AdvanceWhileAllAsleep();
    uint64_t seen = now_;
    auto lastProgress = std::chrono::steady_clock::now();
    while (now_ < wakeTime) {
        wake_.wait_for(lock, std::chrono::seconds(1));
        if (now_ != seen) {
            seen = now_;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > kStallLimit) {
            std::fprintf(stderr,
                         "FakeClock: virtual time stalled at %llu ms (%zu participants, %zu "
                         "asleep); a participant is blocked outside the clock\n",
                         static_cast<unsigned long long>(now_), participants_, AsleepCount());
            std::abort();
        }
    }
    wakeTimes_.erase(entry);
    if (visitor) {
        --participants_;
        AdvanceWhileAllAsleep();
    }
}

void FakeClock::Yield() {
    Sleep(1);
}

void FakeClock::Register() {
    std::lock_guard lock(mutex_);
    if (registeredClock != this) {
        registeredClock = this;
        ++participants_;
    }
}

void FakeClock::Unregister() {
    std::lock_guard lock(mutex_);
    if (registeredClock == this) {
        registeredClock = nullptr;
        --participants_;
        AdvanceWhileAllAsleep();
    }
}

void FakeClock::At(uint64_t when, std::function<void()> action) {
    std::unique_lock lock(mutex_);
    if (when <= now_) {
        action();
        return;
    }
    actions_.emplace(when, std::move(action));
}

void FakeClock::FailThreadStart(int number) {
    std::lock_guard lock(mutex_);
    failStartNumber_ = number;
}

int FakeClock::ThreadStartsAsked() const {
    std::lock_guard lock(mutex_);
    return startsAsked_;
}

std::size_t FakeClock::AsleepCount() const {
    // Sleepers whose wake time has come are awake even before they leave wakeTimes_.
    return static_cast<std::size_t>(std::distance(wakeTimes_.upper_bound(now_), wakeTimes_.end()));
}

void FakeClock::AdvanceWhileAllAsleep() {
    while (participants_ > 0) {
        const std::size_t asleep = AsleepCount();
        if (asleep == 0 || asleep < participants_) {
            return;
        }
        const uint64_t nextWake = *wakeTimes_.upper_bound(now_);
        if (!actions_.empty() && actions_.begin()->first <= nextWake) {
            auto due = actions_.extract(actions_.begin());
            now_ = due.key();
            due.mapped()();
            continue;  // the action may have woken nobody: look again
        }
        now_ = nextWake;
        wake_.notify_all();
        return;
    }
}

bool FakeClock::Starter::Start(std::thread& thread, std::function<void()> body) {
    {
        std::lock_guard lock(clock_.mutex_);
        ++clock_.startsAsked_;
        if (clock_.startsAsked_ == clock_.failStartNumber_) {
            return false;
        }
        // Counted before the thread exists, so time cannot run ahead of its first step.
        ++clock_.participants_;
    }
    try {
        thread = std::thread([this, body = std::move(body)] {
            registeredClock = &clock_;
            body();
            clock_.Unregister();
        });
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(clock_.mutex_);
        --clock_.participants_;
        clock_.AdvanceWhileAllAsleep();
        return false;
    }
}

}  // namespace glyphon::test
