// SPDX-License-Identifier: Apache-2.0
// Real-time tests of download sessions: waiting for a session whose context runs on another
// thread to report its end, a context of the test's own on such a thread, and time sped up for
// the length of a test.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/session_clock.h"
#include "protocol/download_session.h"

namespace glyphon::test {

// The session's result once it is reported, looked at every `poll`. A session that has not
// ended after two minutes stops the test program: destroying it would wait forever.
inline int32_t WaitForSessionEnd(const DownloadSession& session,
                                 std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (session.reportedResult.load() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the session did not end\n");
            std::abort();
        }
        std::this_thread::sleep_for(poll);
    }
    return session.reportedResult.load();
}

// The session clock `factor` times as fast as the machine's while the object lives. Create it
// before the context whose timers it should speed up, and let it go after that context.
class ScaledTime {
  public:
    explicit ScaledTime(uint32_t factor) { SessionClock::UseScaledTime(factor); }
    ~ScaledTime() { SessionClock::ReleaseManualTime(); }
    ScaledTime(const ScaledTime&) = delete;
    ScaledTime& operator=(const ScaledTime&) = delete;
};

// An io_context served by a thread of its own, as the program's IoThread serves its context,
// that can also tell when nothing is left on it: every session started there has ended all
// its waits, timers and transfers.
class ContextThread {
  public:
    ContextThread()
        : work_(asio::make_work_guard(io_)), thread_([this] {
              io_.run();
              ended_.store(true);
          }) {}
    ~ContextThread() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;

    asio::io_context& Context() { return io_; }

    // Lets the context end once it has nothing left to do, and waits up to `limit` (real
    // time) for that. True when it ended: no work of any session waits on it any more. The
    // context takes no new work afterwards.
    bool Drains(std::chrono::milliseconds limit = std::chrono::seconds(1)) {
        work_.reset();
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ended_.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ended_.load();
    }

  private:
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace glyphon::test
