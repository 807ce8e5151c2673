// SPDX-License-Identifier: Apache-2.0
// Manual time for code that waits on the session clock's timers: while a VirtualTime lives,
// the clock stands still, and the test moves it on a millisecond at a time, running whatever
// became ready on its io_context after each step. Seconds of protocol waits pass in
// milliseconds, in an order that follows virtual time rather than the machine's speed.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace glyphon::test {

class VirtualTime {
  public:
    // With `skipIdle`, time jumps over milliseconds in which nothing is due (no timer expires,
    // no action is set) once the context has nothing ready: only for tests whose waits are all
    // on timers (fake ports). Tests with real peers (sockets, pipes) move a millisecond at a
    // time, so that the peer's real time keeps pace.
    explicit VirtualTime(bool skipIdle = false);
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    asio::io_context& Context() { return io_; }
    // Virtual milliseconds since construction.
    int64_t Now() const { return now_; }

    // Runs what is ready, without moving time.
    void Settle();
    // Moves time on by `ms`, a millisecond at a time, settling after each.
    void Advance(int64_t ms);
    // Moves time on until `done()` holds; false when `limitMs` passed first.
    bool RunUntil(const std::function<bool()>& done, int64_t limitMs = 600000);
    // Runs `action` once virtual time reaches `when` (in Now() terms), on the test's thread,
    // before the timers due at that moment run.
    void At(int64_t when, std::function<void()> action);
    // Called after each millisecond's work has run (to note what changed meanwhile).
    void SetStepHook(std::function<void()> hook) { stepHook_ = std::move(hook); }

  private:
    // Moves time to the next moment worth running, at most `limit`, and runs what is due.
    void Step(int64_t limit);

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    bool skipIdle_;
    int64_t now_ = 0;
    std::multimap<int64_t, std::function<void()>> actions_;
    std::function<void()> stepHook_;
};

}  // namespace glyphon::test
