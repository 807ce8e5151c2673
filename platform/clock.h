// SPDX-License-Identifier: Apache-2.0
// The machine's millisecond tick count and plain sleeps, for the loops of the command line and
// the window that look at work running elsewhere. Protocol waits run on the session clock's
// timers instead (platform/session_clock.h).
#pragma once

#include <cstdint>

namespace glyphon {

class Clock {
  public:
    virtual ~Clock() = default;
    // A 32-bit millisecond tick count that wraps; compare ticks only by unsigned difference.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Gives the processor to another thread.
    virtual void Yield() = 0;
};

// The steady clock of the machine.
Clock& SystemClock();

// Milliseconds from `since` to `now`, correct across the wrap of the tick count.
inline uint32_t ElapsedMs(uint32_t since, uint32_t now) {
    return now - since;
}

}  // namespace glyphon
