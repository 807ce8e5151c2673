// SPDX-License-Identifier: Apache-2.0
#include "platform/session_clock.h"

#include <climits>

namespace glyphon {
namespace {

// Answers the current time from a stored manual value, from the steady clock sped up since a start
// point, or from the steady clock itself. Manual time is looked at first, so it wins over a speed.
// Each switch stores its time value before the flag or factor that sends readers to it. Due times
// noted on manual time are kept as a minimum until they are cleared.
std::atomic<bool> manual{false};
std::atomic<int64_t> manualNs{0};
std::atomic<uint32_t> speed{1};
std::atomic<int64_t> scaledFromNs{0};  // the steady time at which scaled time began
std::atomic<int64_t> earliestDueNs{INT64_MAX};

int64_t SteadyNs() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

SessionClock::time_point SessionClock::now() noexcept {
    if (manual.load(std::memory_order_acquire)) {
        return time_point(duration(manualNs.load(std::memory_order_acquire)));
    }
    const uint32_t factor = speed.load(std::memory_order_acquire);
    if (factor != 1) {
        const int64_t from = scaledFromNs.load(std::memory_order_acquire);
        // Only the time since `from` is multiplied, so scaled time starts at the steady reading:
        // from 1000, steady 1500 and factor 10 give 6000.
        return time_point(duration(from + (SteadyNs() - from) * factor));
    }
    return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

void SessionClock::UseScaledTime(uint32_t factor) {
    scaledFromNs.store(SteadyNs(), std::memory_order_release);
    // Zero becomes 1, because SessionWaitTraits divides by this value.
    speed.store(factor < 1 ? 1 : factor, std::memory_order_release);
}

uint32_t SessionClock::Speed() noexcept {
    return speed.load(std::memory_order_acquire);
}

void SessionClock::UseManualTime() {
    // Starts where the steady clock is, so that timers set before keep their order.
    manualNs.store(std::chrono::steady_clock::now().time_since_epoch().count());
    manual.store(true, std::memory_order_release);
}

void SessionClock::ReleaseManualTime() {
    manual.store(false, std::memory_order_release);
    speed.store(1, std::memory_order_release);
}

bool SessionClock::Manual() noexcept {
    return manual.load(std::memory_order_acquire);
}

void SessionClock::Advance(std::chrono::milliseconds step) {
    manualNs.fetch_add(std::chrono::duration_cast<duration>(step).count(),
                       std::memory_order_acq_rel);
}

}  // namespace glyphon

namespace glyphon {

SessionClock::time_point SessionClock::EarliestDue() noexcept {
    return time_point(duration(earliestDueNs.load(std::memory_order_acquire)));
}

void SessionClock::ForgetEarliestDue() noexcept {
    earliestDueNs.store(INT64_MAX, std::memory_order_release);
}

void SessionClock::NoteDue(const duration& fromNow) noexcept {
    const int64_t due = manualNs.load(std::memory_order_acquire) + fromNow.count();
    int64_t seen = earliestDueNs.load(std::memory_order_acquire);
    // A failed exchange reloads `seen`, so the loop ends once `due` is stored or an equal or
    // earlier one is there.
    while (due < seen && !earliestDueNs.compare_exchange_weak(seen, due)) {
    }
}

}  // namespace glyphon
