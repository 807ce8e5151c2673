// SPDX-License-Identifier: Apache-2.0
// A clock that runs `factor` times faster than the machine's steady clock: its ticks advance
// `factor` ms per real ms and its sleeps last 1/factor of their length. Benchmarks and tests
// put it in a session's clock seam so that the protocol's waits of seconds pass in
// milliseconds while real sockets carry the bytes; a wake ends a wait at once, as on the real
// clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace glyphon {

class ScaledClock final : public Clock {
  public:
    explicit ScaledClock(uint32_t factor) : factor_(factor < 1 ? 1 : factor) {}

    uint32_t TickCount() override {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
        return static_cast<uint32_t>(static_cast<uint64_t>(us) * factor_ / 1000);
    }
    void Sleep(uint32_t ms) override {
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<uint64_t>(ms) * 1000 / factor_));
    }
    void Yield() override { std::this_thread::yield(); }
    bool SleepUnlessWoken(const Wakeup& wake, uint64_t seen, uint32_t ms) override {
        return wake.WaitFor(seen,
                            std::chrono::microseconds(static_cast<uint64_t>(ms) * 1000 / factor_));
    }

  private:
    const uint32_t factor_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace glyphon
