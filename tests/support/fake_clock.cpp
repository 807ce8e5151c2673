// SPDX-License-Identifier: Apache-2.0
#include "support/fake_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <system_error>

namespace glyphon::test {
namespace {

// The clock the calling thread is registered with, if any.
thread_local FakeClock* registeredClock = nullptr;
// The clock whose At() action the calling thread is running, under that clock's lock.
thread_local const FakeClock* clockInAction = nullptr;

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
    SleepFor(ms, nullptr, 0);
}

bool FakeClock::SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) {
    // Added before the clock's lock is taken: a wake takes that lock through the listener.
    wake.AddListener(listener_);
    const bool woken = SleepFor(ms, &wake, seen);
    wake.RemoveListener(listener_.get());
    return woken;
}

bool FakeClock::SleepFor(uint32_t ms, const Wakeup* wake, uint64_t seen) {
    if (sleepHook_) {
        sleepHook_();
    }
    const auto woken = [&] { return wake != nullptr && wake->Count() != seen; };
    if (ms == 0 || woken()) {
        return woken();
    }
    std::unique_lock lock(mutex_);
    const bool visitor = registeredClock != this;
    if (visitor) {
        ++participants_;
    }
    const uint64_t wakeTime = now_ + ms;
    WakeableSleep sleep{wake, seen, wakeTimes_.insert(wakeTime)};
    if (wake != nullptr) {
        wakeable_.push_back(&sleep);
    }
    AdvanceWhileAllAsleep();
    uint64_t seenNow = now_;
    auto lastProgress = std::chrono::steady_clock::now();
    while (now_ < wakeTime && !woken()) {
        wake_.wait_for(lock, std::chrono::seconds(1));
        if (now_ != seenNow) {
            seenNow = now_;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > kStallLimit) {
            std::fprintf(stderr,
                         "FakeClock: virtual time stalled at %llu ms (%zu participants, %zu "
                         "asleep); a participant is blocked outside the clock\n",
                         static_cast<unsigned long long>(now_), participants_, AsleepCount());
            std::abort();
        }
    }
    wakeTimes_.erase(sleep.entry);
    if (wake != nullptr) {
        wakeable_.erase(std::find(wakeable_.begin(), wakeable_.end(), &sleep));
    }
    if (visitor) {
        --participants_;
        AdvanceWhileAllAsleep();
    }
    return woken();
}

void FakeClock::NoteWakes() {
    for (WakeableSleep* sleep : wakeable_) {
        if (*sleep->entry > now_ && sleep->wake->Count() != sleep->seen) {
            wakeTimes_.erase(sleep->entry);
            sleep->entry = wakeTimes_.insert(now_);
        }
    }
}

void FakeClock::WakeListener::Woken() {
    if (clockInAction == &clock_) {
        // A wake from an At() action: the clock's lock is already held on this thread, and
        // the advance that runs the action looks for wakes once it returns.
        clock_.wake_.notify_all();
        return;
    }
    std::lock_guard lock(clock_.mutex_);
    clock_.wake_.notify_all();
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
        clockInAction = this;
        action();
        clockInAction = nullptr;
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
        NoteWakes();
        const std::size_t asleep = AsleepCount();
        if (asleep == 0 || asleep < participants_) {
            return;
        }
        const uint64_t nextWake = *wakeTimes_.upper_bound(now_);
        if (!actions_.empty() && actions_.begin()->first <= nextWake) {
            auto due = actions_.extract(actions_.begin());
            now_ = due.key();
            clockInAction = this;
            due.mapped()();
            clockInAction = nullptr;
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
