// SPDX-License-Identifier: Apache-2.0
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace glyphon {
namespace {

// Serves ticks, sleeps and yields from the standard library; ticks are the steady clock's
// milliseconds cut to 32 bits, so they wrap after about 49.7 days.
class SteadyClock final : public Clock {
  public:
    uint32_t TickCount() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void Yield() override { std::this_thread::yield(); }
};

}  // namespace

Clock& SystemClock() {
    // Built on the first call and shared by all callers.
    static SteadyClock clock;
    return clock;
}

}  // namespace glyphon
