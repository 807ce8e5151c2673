// SPDX-License-Identifier: Apache-2.0
// The clock under every protocol wait (Asio timers): the machine's steady clock, or a manual
// clock that a test owns and moves on itself, so that seconds of pauses and time-outs run the
// production code in milliseconds.
#pragma once

#include <asio/basic_waitable_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace glyphon {

struct SessionClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SessionClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;

    // Manual time: from UseManualTime() on, now() stands still until Advance() moves it.
    // Scaled time: the steady clock `factor` times as fast, so that real-time tests against
    // real printers' stand-ins pass the protocol's long pauses sooner. Release() goes back to
    // the steady clock. Only tests and benchmarks call these, before any timer is waiting.
    static void UseManualTime();
    static void UseScaledTime(uint32_t factor);
    static void ReleaseManualTime();
    static bool Manual() noexcept;
    static void Advance(std::chrono::milliseconds step);
    // How much faster than the steady clock time runs: 1 but for scaled time.
    static uint32_t Speed() noexcept;
    // On manual time: the earliest expiry an event loop has asked about since the last
    // ForgetEarliestDue(), i.e. when the next timer is due; time_point::max() for none. A test
    // that moves time on uses it to skip idle milliseconds.
    static time_point EarliestDue() noexcept;
    static void ForgetEarliestDue() noexcept;
    static void NoteDue(const duration& fromNow) noexcept;
};

// How long the event loop may sleep for the earliest timer: as long as it is in real time (a
// `Speed()`-th of it on scaled time); not at all on manual time, where the test polls the loop
// between its steps.
struct SessionWaitTraits {
    static SessionClock::duration to_wait_duration(const SessionClock::duration& d) {
        if (SessionClock::Manual()) {
            SessionClock::NoteDue(d);
            return SessionClock::duration::zero();
        }
        return d / SessionClock::Speed();
    }
    static SessionClock::duration to_wait_duration(const SessionClock::time_point& t) {
        return to_wait_duration(t - SessionClock::now());
    }
};

using SessionTimer = asio::basic_waitable_timer<SessionClock, SessionWaitTraits>;

// Milliseconds as the timers take them.
inline SessionClock::duration Ms(int64_t ms) {
    return std::chrono::milliseconds(ms);
}

}  // namespace glyphon
